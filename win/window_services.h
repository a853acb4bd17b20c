// What the window asks of the program around it: requests to end from
// outside, the battery, and sleep held off while the flash is written.
#pragma once

// Handles a request to end that came in meanwhile.
void WindowTakeEndRequests();
// True when the computer runs on a battery too low to write the flash.
bool WindowBatteryTooLow();
// Before the first flash write, and at every ending.
void WindowBeginFlashWrite();
void WindowEndFlashWrite();
