// What the window asks of the program around it: requests to end from
// outside, the battery, and sleep held off while the flash is written.
#pragma once

// Handles a request to end that came in meanwhile.
void WindowTakeEndRequests();
// True when such a request has already ended the run.
bool WindowEndedFromOutside();
// The run's ending is decided: a request from now on confirms its box.
void WindowNoteEndingReached();
// True when the computer runs on a battery too low to write the flash.
bool WindowBatteryTooLow();
// Before the first flash write, and at every ending.
void WindowBeginFlashWrite();
void WindowEndFlashWrite();
