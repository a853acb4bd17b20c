/* What a Windows program gets from the system's SCSI pass-through on a
 * CD/DVD device, one line per question, so that a shell script can check it
 * (kernel/guest_wine.sh runs it under Wine in the virtual machine).
 *
 *   spti_probe.exe devices            the DOS device names CdRom*, Scsi* and X:
 *   spti_probe.exe PATH [CDB[:LEN]...] [PATH...]
 *       per PATH (\\.\CdRom0, \\.\D:): opens it, asks its SCSI address, then
 *       sends INQUIRY and TEST UNIT READY, or the CDBs given (hex, LEN bytes
 *       in, up to 96 of them shown); a Wine start is slow, so one run takes
 *       many devices
 *
 * Lines: "== PATH", then "open ok" or "open error=N"; "address ok port=P path=B target=T
 * lun=L" or "address error=N"; per command "cdb=HEX ok=1 status=SS
 * sense=K/AA/QQ bytes=N data=HEX" or "cdb=HEX ok=0 error=N". */
#include <windows.h>
#include <ntddscsi.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* The pass-through record with its sense buffer behind it, as the ioctl
 * takes them in one buffer. */
typedef struct {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG align;
  UCHAR sense[32];
} Request;

static int hex_bytes(const char *text, UCHAR *out, int max) {
  int n = 0;
  while (text[0] && text[1] && n < max) {
    unsigned v;
    if (sscanf(text, "%2x", &v) != 1) return -1;
    out[n++] = (UCHAR)v;
    text += 2;
  }
  return text[0] ? -1 : n;
}

static void print_hex(const UCHAR *p, int n) {
  for (int i = 0; i < n; i++) printf("%02x", p[i]);
}

static void pass_through(HANDLE h, const UCHAR *cdb, int cdb_len, ULONG want) {
  static UCHAR data[4096];
  Request r;
  memset(&r, 0, sizeof r);
  memset(data, 0xA5, sizeof data);  /* what the drive did not write shows */
  r.sptd.Length = sizeof r.sptd;
  r.sptd.CdbLength = (UCHAR)cdb_len;
  r.sptd.SenseInfoLength = sizeof r.sense;
  r.sptd.DataIn = want ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_UNSPECIFIED;
  r.sptd.DataTransferLength = want;
  r.sptd.TimeOutValue = 30;
  r.sptd.DataBuffer = want ? data : NULL;
  r.sptd.SenseInfoOffset = offsetof(Request, sense);
  memcpy(r.sptd.Cdb, cdb, cdb_len);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &returned, NULL);
  printf("cdb=");
  print_hex(cdb, cdb_len);
  if (!ok) {
    printf(" ok=0 error=%lu\n", GetLastError());
    return;
  }
  /* Fixed-format sense: key in byte 2, ASC and ASCQ in bytes 12 and 13. */
  printf(" ok=1 status=%02x sense=%x/%02x/%02x bytes=%lu data=", r.sptd.ScsiStatus, r.sense[2] & 0x0F, r.sense[12],
         r.sense[13], r.sptd.DataTransferLength);
  ULONG shown = r.sptd.DataTransferLength < want ? r.sptd.DataTransferLength : want;
  print_hex(data, shown > 96 ? 96 : (int)shown);
  printf("\n");
}

static int devices(void) {
  static char names[65536];
  DWORD n = QueryDosDeviceA(NULL, names, sizeof names);
  if (n == 0) {
    printf("devices error=%lu\n", GetLastError());
    return 1;
  }
  for (const char *p = names; *p; p += strlen(p) + 1) {
    int letter = strlen(p) == 2 && p[1] == ':';
    if (letter || !strncmp(p, "CdRom", 5) || !strncmp(p, "Scsi", 4)) {
      char target[1024] = "";
      QueryDosDeviceA(p, target, sizeof target);
      printf("device %s -> %s\n", p, target);
    }
  }
  return 0;
}

/* Opens PATH, prints what it is, asks its SCSI address; the handle or NULL. */
static HANDLE open_device(const char *path) {
  printf("== %s\n", path);
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         0, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("open error=%lu\n", GetLastError());
    return NULL;
  }
  printf("open ok\n");
  SCSI_ADDRESS address;
  DWORD returned = 0;
  memset(&address, 0, sizeof address);
  if (DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, NULL, 0, &address, sizeof address, &returned, NULL))
    printf("address ok port=%u path=%u target=%u lun=%u\n", address.PortNumber, address.PathId, address.TargetId,
           address.Lun);
  else
    printf("address error=%lu\n", GetLastError());
  return h;
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 2) {
    fprintf(stderr, "usage: spti_probe.exe devices | PATH [CDB[:LENGTH]...] [PATH ...]\n");
    return 2;
  }
  if (!strcmp(argv[1], "devices")) return devices();
  static const UCHAR inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  static const UCHAR test_unit_ready[6] = {0};
  int failed = 0;
  for (int i = 1; i < argc;) {
    HANDLE h = open_device(argv[i++]);
    if (!h) failed = 1;
    int commands = 0;
    for (; i < argc && argv[i][0] != '\\'; i++, commands++) {
      /* CDB[:LENGTH]: LENGTH bytes in (none when not given). */
      char text[64];
      ULONG want = 0;
      const char *colon = strchr(argv[i], ':');
      size_t len = colon ? (size_t)(colon - argv[i]) : strlen(argv[i]);
      if (len >= sizeof text) len = sizeof text - 1;
      memcpy(text, argv[i], len);
      text[len] = 0;
      if (colon) want = strtoul(colon + 1, NULL, 10);
      UCHAR cdb[16];
      int n = hex_bytes(text, cdb, sizeof cdb);
      if (n < 6 || want > 4096) {
        printf("bad request %s\n", argv[i]);
        failed = 1;
      } else if (h) {
        pass_through(h, cdb, n, want);
      }
    }
    if (h && !commands) {
      pass_through(h, inquiry, 6, 36);
      pass_through(h, test_unit_ready, 6, 0);
    }
    if (h) CloseHandle(h);
  }
  return failed;
}
