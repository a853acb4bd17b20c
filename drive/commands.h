// The drive's command set: four standard commands and seven vendor commands
// (operation code 0xF3). Each sends one request to CurrentDrive through the
// channel and returns true only when it completed with SS_COMP; data is in
// DataBuffer, sense in SenseCopy.
#pragma once

#include <cstdint>
#include <string>

// The standard INQUIRY data length: identification, product and revision.
constexpr uint32_t kInquiryLength = 36;
constexpr uint32_t kParameterPageLength = 128;
constexpr uint32_t kParameterPageNumber = 7;

bool Inquiry(uint32_t allocationLength);  // always transfers 36 bytes
bool TestUnitReady();
bool StartStopUnit(uint32_t control, uint32_t flags);
bool PreventMediumRemoval();
bool ReadFlashSize();   // 4 bytes, big-endian
bool ReadDriveInfo();   // 84 bytes
bool ReadParameterPage(uint32_t length, uint32_t page);
bool WriteParameterPage(uint32_t length, uint32_t page);  // sends DataBuffer[0..length)
bool CommitFlash(uint32_t address, uint32_t length, uint32_t mode);
bool WriteFlash(uint32_t address, uint32_t length);       // sends DataBuffer[0..length)
bool ReadFlash(uint32_t address, uint32_t length);        // into DataBuffer[0..length)

// After a failed request: the layer said the drive is busy (SS_ERR with the
// SCSI status BUSY), as the sg layer does for a drive another program holds
// open exclusively. That layer then leaves the node's name, NUL-ended, at the
// start of the data buffer of a read; BusyDriveNode gives it, or "" when the
// buffer holds no such name.
bool DriveWasBusy();
std::string BusyDriveNode();
