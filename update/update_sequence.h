// The update sequence started by UPDATE or by the automatic start.
#pragma once

class QObject;
class TfrmMain;

void RunUpdate(TfrmMain& form, QObject* sender);
