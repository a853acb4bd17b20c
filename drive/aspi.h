// ASPI request records and constants, written from the published ASPI facts.
// Shared by the tool and by every layer we build; layers built apart from the
// tool must agree with these layouts byte for byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// How a layer exports its entry points: C linkage, plain names, and on
// Windows the C calling convention that ASPI callers use.
#ifdef _WIN32
#define ASPI_CALL __cdecl
#define VARNOK_ASPI_EXPORT extern "C" __declspec(dllexport)
#else
#define ASPI_CALL
#define VARNOK_ASPI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Request kinds.
constexpr uint8_t SC_HA_INQUIRY = 0x00;
constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;

// Completion status (SRB_Status, and the return value of SendASPI32Command).
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_CMD = 0x80;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_NO_ADAPTERS = 0xE8;

// SCSI status BUSY (SRB_TargStat), also reported for a node another program
// holds open exclusively.
constexpr uint8_t kScsiStatusBusy = 0x08;

// SRB_Flags: completion call-back, event notification, data direction.
constexpr uint8_t SRB_POSTING = 0x01;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;

constexpr uint8_t DTYPE_DASD = 0x00;
constexpr uint8_t DTYPE_CDROM = 0x05;

// SCSI target status byte.
constexpr uint8_t STATUS_GOOD = 0x00;
constexpr uint8_t STATUS_CHKCOND = 0x02;

constexpr size_t ASPI_SENSE_AREA = 32;

#pragma pack(push, 1)

struct SRB_HAInquiry {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t HA_Count;
  uint8_t HA_SCSI_ID;
  uint8_t HA_ManagerId[16];
  uint8_t HA_Identifier[16];
  uint8_t HA_Unique[16];  // byte 3: number of target ids the adapter supports
  uint16_t HA_Rsvd1;
};

struct SRB_GDEVBlock {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_DeviceType;
  uint8_t SRB_Rsvd1;
};

struct SRB_ExecSCSICmd {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;  // written last by the layer, possibly from another thread
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint16_t SRB_Rsvd1;
  uint32_t SRB_BufLen;
  uint8_t* SRB_BufPointer;
  uint8_t SRB_SenseLen;
  uint8_t SRB_CDBLen;
  uint8_t SRB_HaStat;
  uint8_t SRB_TargStat;
  void* SRB_PostProc;
  uint8_t SRB_Rsvd2[20];
  uint8_t CDBByte[16];
  uint8_t SenseArea[ASPI_SENSE_AREA];  // a layer writes at most SRB_SenseLen bytes
};

#pragma pack(pop)

static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_HAInquiry, HA_Unique) == 0x2A);
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 0x0A);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 0x0C);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 0x10);
// The pointers set the layout from SRB_BufPointer on: 4 bytes in a 32-bit
// build, 8 in a 64-bit one.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 0x14);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 0x17);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 0x18);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Rsvd2) == 0x1C);
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 0x30);
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 0x40);
static_assert(sizeof(SRB_ExecSCSICmd) == 0x60);
#else
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 0x1B);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 0x18);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 0x1C);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Rsvd2) == 0x24);
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 0x38);
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 0x48);
static_assert(sizeof(SRB_ExecSCSICmd) == 0x68);
#endif

// The status byte of an execute request is shared between the thread that
// polls it and the thread that completes the request: always go through these.
inline uint8_t LoadSrbStatus(const SRB_ExecSCSICmd& srb) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(srb.SRB_Status)).load(std::memory_order_acquire);
}
inline void StoreSrbStatus(SRB_ExecSCSICmd& srb, uint8_t status) {
  std::atomic_ref<uint8_t>(srb.SRB_Status).store(status, std::memory_order_release);
}

// SRB_PostProc of a request with SRB_POSTING: called with the record once its
// status is written, from whichever thread completed the request.
using SrbPostProc = void(ASPI_CALL*)(void* srb);

// For layers: ends an execute request. The post routine is read before the
// status is stored, since the caller may reuse the record from that moment.
inline void CompleteSrb(SRB_ExecSCSICmd& srb, uint8_t status) {
  const SrbPostProc post =
      (srb.SRB_Flags & SRB_POSTING) != 0 ? reinterpret_cast<SrbPostProc>(srb.SRB_PostProc) : nullptr;
  StoreSrbStatus(srb, status);
  if (post != nullptr) post(&srb);
}

// The two entry points every layer exports.
using GetASPI32SupportInfoFn = uint32_t(ASPI_CALL*)(void);
using SendASPI32CommandFn = uint32_t(ASPI_CALL*)(void* srb);

// An entry point a layer of ours may add, outside ASPI: why it offers no host
// adapter (its configuration was refused, say), in its own words; empty
// when it has nothing to say. The text stays until the layer is asked again
// or unloaded.
constexpr const char* kLayerProblemName = "VarnokLayerProblem";
using LayerProblemFn = const char*(ASPI_CALL*)(void);
