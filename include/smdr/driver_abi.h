/*
 * smdr-driver: the binary contract between a call-accounting host and the
 * SMDR driver module.
 *
 * A host loads the module (a 32-bit Windows DLL in production, a shared
 * library elsewhere), finds the one export "Run", fills a HostContext with its
 * opaque hostData, the link kind and the callback slots below, and calls
 * Run(&context) on a thread that may block. Run returns 0 once the host has
 * asked it to stop; until then every slot call comes from that one thread.
 *
 * Two modules implement this contract: the first module (libsmdr_driver,
 * smdr_driver.dll), which reads eight built-in layouts, and the
 * described-layouts module (libsmdr_described, smdr_described.dll), which
 * reads a layout described in a TOML file. Where they differ, the comments
 * below say so; "the module" is either.
 *
 * Everything the module does outside its own memory goes through the slots:
 * it opens no port or socket and keeps nothing on disk. The first module
 * opens no file either; the described-layouts module opens one, the
 * description file its version setting names, and reads it whole at the
 * start of Run (see GetVersionSetting).
 *
 * This header is valid C and C++.
 *
 * Conventions for every slot
 *   - The first argument is always hostData, read afresh from the context
 *     before every call. The module never dereferences it.
 *   - "int" below is a 32-bit signed int (int32_t).
 *   - Every pointer argument other than hostData points into the module's own
 *     memory and is valid only until the slot returns. Copy what you keep.
 *   - Texts are NUL-terminated 8-bit texts in Windows-1250 (the Croatian
 *     letters of the log lines are 0x9A, 0xE8 and 0xC8, and 0x9E in the
 *     described-layouts module's; below, \xNN stands for such a byte).
 *     Nothing is decoded.
 *   - The module tests no slot for NULL. On a plain link the host must fill
 *     GetVersionSetting, GetParameterSetting, ReadChar, IsStopRequested,
 *     StoreCall and LogMessage; on a network link all ten slots.
 *   - On 32-bit Windows every slot uses the stdcall convention (the callee
 *     removes its arguments) and Run uses cdecl. Elsewhere both use the
 *     platform's default convention. Declare your slot functions with
 *     SMDR_SLOT so the conventions match.
 *   - The module never writes to the HostContext. It reads connectionKind
 *     once before its loop and again at the start of every pass, so a host
 *     that changes it while Run runs is followed from the next pass on.
 */
#ifndef SMDR_DRIVER_ABI_H
#define SMDR_DRIVER_ABI_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define SMDR_SLOT __stdcall
#define SMDR_RUN_CALL __cdecl
#else
#define SMDR_SLOT
#define SMDR_RUN_CALL
#endif

#if defined(_WIN32)
#if defined(SMDR_BUILDING_DRIVER)
#define SMDR_EXPORT __declspec(dllexport)
#else
#define SMDR_EXPORT __declspec(dllimport)
#endif
#else
#define SMDR_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Date-time values are packed: the double at offset 0, the status at offset
 * 8, 12 bytes in all, on every platform. */
#pragma pack(push, 4)

/*
 * A point in time: the days since 30 December 1899 00:00 as the whole part of
 * `value`, the time of day as its fraction (12:00 is .5). `status` 0 means
 * valid. Every value the module hands to a slot has status 0.
 *
 * The module's clock (the timestamps of LogMessage) reads the local time in
 * whole seconds. When the system cannot tell it (localtime_r fails, on POSIX
 * systems, or the year it gives lies outside 100 to 9999, on any system), the
 * clock repeats the last time it could tell on the thread that runs Run, or
 * before any, value 0 (30 December 1899 00:00, status 0).
 */
typedef struct DateTimeValue {
  double value;
  int32_t status;
} DateTimeValue;

/*
 * A length of time in days: days + hours/24 + minutes/1440 + seconds/86400.
 * `status` 0 means valid. Every span the module hands to a slot has status 0
 * and is never negative.
 */
typedef struct DateTimeSpan {
  double value;
  int32_t status;
} DateTimeSpan;

#pragma pack(pop)

/* The value of connectionKind that means a network link. Any other value is a
 * plain (serial) link. */
#define SMDR_CONNECTION_NETWORK 1

/* Results of ReadChar and WriteBytes. Any other nonzero value is a failure of
 * that one read or write. */
#define SMDR_IO_OK 0
#define SMDR_IO_STOP (-99)

/* The values of StoreCall's `callKind`: the first module always passes 105;
 * the described-layouts module passes the call's direction, 105 for an
 * outgoing call as the first module does, and 106, 107, 108 for incoming,
 * internal and transferred calls. */
#define SMDR_STORE_CALL_KIND 105
#define SMDR_CALL_KIND_INCOMING 106
#define SMDR_CALL_KIND_INTERNAL 107
#define SMDR_CALL_KIND_TRANSFER 108

/*
 * GetVersionSetting, GetParameterSetting
 *   buffer:   256 writable bytes of the module's, valid during the call.
 *   capacity: always 255.
 *   Result:   ignored.
 * Called once per Run, GetParameterSetting first, before any other slot. The
 * host leaves a NUL-terminated text of at most 255 characters in the buffer
 * (an empty text for an empty setting). The module starts from an empty
 * buffer and ends it at byte 255 whatever the host wrote.
 *   Version setting: names the SMDR layout: "VER 2", "VER 21", "VER 3",
 *     "VER 4", "VER 5", "VER A", "VER B", "VER C", compared as whole texts
 *     without regard to the case of ASCII letters. Any other text, the empty
 *     text included, selects layout 1.
 *     The described-layouts module: the path of the layout description file
 *     (at most 255 bytes; smdr-host resolves a shipped layout's name to its
 *     file). Run reads that file at its start, with the same reader smdr-host
 *     checks it with. A file that cannot be read or describes no layout:
 *     Run logs "Opis rasporeda nije ispravan: FILE:LINE: what is wrong" and
 *     returns 0 at once, having stored nothing.
 *   Parameter setting: on a plain link the number of leading zeros to strip
 *     from dialled numbers (read as a decimal number; no digits means 0). On
 *     a network link the PBX login password, which the module sends to the
 *     PBX and never logs.
 *     The described-layouts module performs no login: on a network link it
 *     logs "Mre\x9Ena veza s prijavom nije podr\x9Eana" and returns 0 at once,
 *     calling no other slot. Its zero-strip count is its Run's own (nothing
 *     is shared between its Runs).
 */
typedef int32_t(SMDR_SLOT *SmdrGetSettingSlot)(void *hostData, char *buffer, int32_t capacity);

/*
 * ReadChar
 *   ch:     one writable byte of the module's, valid during the call.
 *   Result: 0 when exactly one character of the PBX's output was stored in
 *           *ch; SMDR_IO_STOP (-99) when the host wants the module to stop;
 *           any other value is a failed read.
 * The only way PBX output reaches the module; it reads one byte per call and
 * adds no pause or retry. A read may block. To stop a blocked module return
 * -99; to give it a pass boundary (where it asks IsStopRequested and, on a
 * network link, GetLinkState) return another nonzero value after a time of
 * your choosing. A module that sees -99 while reading call lines returns
 * from Run without another slot call. A host that wants Run to end keeps
 * answering -99 (or answers IsStopRequested nonzero) until Run returns.
 */
typedef int32_t(SMDR_SLOT *SmdrReadCharSlot)(void *hostData, char *ch);

/*
 * WriteBytes
 *   bytes:  the bytes to send to the PBX, valid during the call.
 *   count:  always 1.
 *   Result: 0 written; -99 stop; any other value is a failed write.
 * Network link only: used by the login dialogue, one call per byte, the CR
 * and LF of every line included.
 */
typedef int32_t(SMDR_SLOT *SmdrWriteBytesSlot)(void *hostData, const char *bytes, int32_t count);

/*
 * IsStopRequested
 *   Result: nonzero asks the module to stop.
 * Asked before the first pass and after every pass of the main loop (a
 * nonzero answer ends Run), and by the login's waits before their first
 * character and after every character (a nonzero answer ends that login).
 */
typedef int32_t(SMDR_SLOT *SmdrIsStopRequestedSlot)(void *hostData);

/*
 * StoreCall: one call per accepted call.
 *   callKind:     SMDR_STORE_CALL_KIND (105) from the first module; from the
 *                 described-layouts module the direction: 105 outgoing, 106
 *                 incoming, 107 internal, 108 transfer.
 *   callDate:     the call's date at 00:00:00.
 *   callStart:    the call's date with its start hour and minute, second 0
 *                 (the described-layouts module: with the start's second
 *                 where the layout prints one).
 *   duration:     the call's length, never negative.
 *   extension:    the calling extension, leading blanks removed (at most 32
 *                 characters; the described-layouts module removes trailing
 *                 blanks too).
 *   pulses:       the metering pulses.
 *   reserved1:    0 from the first module; from the described-layouts module
 *                 the cost the PBX printed, in cents (hundredths of its
 *                 currency unit, rounded half up), or -1 when it printed none.
 *   reserved2:    always 0.
 *   dialedNumber: the dialled number, leading blanks and the configured
 *                 number of leading zeros removed (at most 32 characters).
 *   Result: ignored; a refused call is neither retried nor logged, so a host
 *           that cannot store a call must keep it (or stop) itself.
 * The log line of the call has already been written when StoreCall is called.
 * Every pointer is valid only during the call; the texts are overwritten by
 * the next call line.
 *
 * The described-layouts module's further fields. A layout may print a trunk,
 * the caller's number and an account code, for which StoreCall has no
 * argument. When a call has any of them, the line right before the call's
 * own log line is, in this fixed form,
 *   "Dodatni podaci - vod N:TRUNK, pozivatelj N:CALLER, konto N:ACCOUNT"
 * where each N is the decimal byte count of the text after its colon (0 for
 * one the call lacks; each at most 32 bytes), so a host can read the texts
 * whatever bytes they hold. The order is always: that line (if any), the
 * call's log line, StoreCall. A refused call has no such line.
 */
typedef int32_t(SMDR_SLOT *SmdrStoreCallSlot)(void *hostData, int32_t callKind,
                                              const DateTimeValue *callDate,
                                              const DateTimeValue *callStart,
                                              const DateTimeSpan *duration, const char *extension,
                                              int32_t pulses, int32_t reserved1,
                                              int32_t reserved2, const char *dialedNumber);

/*
 * LogMessage
 *   timestamp: the moment the line reports (the start of a pass, of a login,
 *              of a call check, or a fresh time), valid during the call.
 *   text:      one whole line in Croatian, Windows-1250, without a line end,
 *              valid during the call.
 *   Result:    ignored.
 * The text may carry bytes of the PBX's output (extension, dialled number)
 * and the version setting unchanged: escape control bytes before showing it.
 *
 * The described-layouts module writes a call's line and a refused call's
 * line in the first module's own texts ("Primljeno je - Razgovor sa broja
 * ...", "... s pogre\x9Anim datumom (...)", "... vremenom (...)",
 * "... trajanjem ...)"), and these lines of its own:
 *   "SMDR opis NAME (PATH)"                 the start, with the layout's name
 *   "Opis rasporeda nije ispravan: ERROR"   the description file is refused
 *   "Mre\x9Ena veza s prijavom nije podr\x9Eana"  a network link: Run returns
 *   "Presko\xE8en redak (uzorak N)"            a line the description's N-th
 *                                           skip pattern matched
 *   "Presko\xE8en predug redak (N znakova)"    a line longer than the layout's
 *                                           longest (N is what was kept of it)
 *   "Dodatni podaci - vod ..."              a call's further fields (above)
 * A line that is no call line of the layout and no skipped line gets no log
 * line, as in the first module.
 */
typedef int32_t(SMDR_SLOT *SmdrLogMessageSlot)(void *hostData, const DateTimeValue *timestamp,
                                               const char *text);

/*
 * SetLinkFault (network link only)
 *   fault:  1 after the link was lost and after a failed login; 0 after a
 *           successful login.
 *   Result: ignored.
 */
typedef int32_t(SMDR_SLOT *SmdrSetLinkFaultSlot)(void *hostData, int32_t fault);

/*
 * GetLinkState (network link only)
 *   Result: the state of the link to the PBX:
 *     -1  the link has been lost: the module calls CloseLink, logs the loss,
 *         reports SetLinkFault(1) and reads nothing in that pass;
 *      1  the link has been re-established: the module logs it and reads
 *         nothing in that pass;
 *      0  the link is up and waits for a login: the module logs in (see
 *         below) and then reads call lines;
 *     any other value: a logged-in session is healthy; the module reads call
 *         lines.
 * Asked once at the start of every pass and, during a login, before every
 * character read: any nonzero answer there ends the login as failed, so
 * report 0 for as long as a login runs on a working link. A host may block
 * inside this slot (say, while it reconnects), since the module has nothing
 * else to do until it returns.
 *
 * The login dialogue: wait for "-", send " " CR LF, wait for "-", send "SMDR"
 * CR LF, wait for "Enter Password:", send the password CR LF; 100 ms pause
 * after each prompt and after the password. Every byte is one WriteBytes.
 * A login runs on every pass in which GetLinkState returns 0.
 */
typedef int32_t(SMDR_SLOT *SmdrGetLinkStateSlot)(void *hostData);

/*
 * CloseLink (network link only)
 *   Result: ignored.
 * Called after the link was lost, after a failed login, and at the start of
 * the pass that follows every successful login, before GetLinkState is asked.
 * That last call is part of the contract; hosts are written against it. A
 * host whose logged-in session is healthy at that point may keep it open
 * (and answer GetLinkState with a healthy value): closing it would throw away
 * call lines that the PBX has already sent and the host has not yet read.
 * The reference host smdr-host does so: it keeps a session open here once
 * SetLinkFault(0) has reported its login, and closes it on CloseLink only
 * after the link was lost or a login failed.
 */
typedef int32_t(SMDR_SLOT *SmdrCloseLinkSlot)(void *hostData);

/*
 * The record the host hands to Run. In the 32-bit layout it is a row of
 * 32-bit words, word i at byte 4*i, 152 bytes in all. In a build whose
 * pointers are wider, every word before connectionKind is pointer-sized, so
 * connectionKind sits at 8*37 = 296 on a 64-bit build. The reservedN words
 * belong to the host; the module neither reads nor writes them.
 */
typedef struct HostContext {
  void *hostData;                          /* word 0,  0x00 */
  void *reserved1;                         /* word 1 */
  void *reserved2;                         /* word 2 */
  SmdrGetSettingSlot GetVersionSetting;    /* word 3,  0x0C */
  SmdrGetSettingSlot GetParameterSetting;  /* word 4,  0x10 */
  void *reserved5;
  void *reserved6;
  void *reserved7;
  void *reserved8;
  void *reserved9;
  void *reserved10;
  void *reserved11;
  void *reserved12;
  void *reserved13;
  void *reserved14;
  void *reserved15;
  SmdrReadCharSlot ReadChar;               /* word 16, 0x40 */
  SmdrWriteBytesSlot WriteBytes;           /* word 17, 0x44 */
  SmdrIsStopRequestedSlot IsStopRequested; /* word 18, 0x48 */
  void *reserved19;
  SmdrStoreCallSlot StoreCall;             /* word 20, 0x50 */
  void *reserved21;
  void *reserved22;
  void *reserved23;
  void *reserved24;
  void *reserved25;
  void *reserved26;
  SmdrLogMessageSlot LogMessage;           /* word 27, 0x6C */
  SmdrSetLinkFaultSlot SetLinkFault;       /* word 28, 0x70 */
  SmdrGetLinkStateSlot GetLinkState;       /* word 29, 0x74 */
  SmdrCloseLinkSlot CloseLink;             /* word 30, 0x78 */
  void *reserved31;
  void *reserved32;
  void *reserved33;
  void *reserved34;
  void *reserved35;
  void *reserved36;
  int32_t connectionKind;                  /* word 37, 0x94 */
} HostContext;

/*
 * Run: the module's one export, found under the name "Run".
 *   context: the host's record; it must stay alive and filled until Run
 *            returns. The module never writes to it.
 *   Result:  always 0, once the host has asked the module to stop
 *            (IsStopRequested nonzero, or -99 from ReadChar while call lines
 *            are read). The described-layouts module also returns 0 at once
 *            when its description file is refused or the link is a network
 *            link (see GetVersionSetting).
 * Each call starts afresh from the settings. Only the zero-strip count read
 * from the parameter setting on a plain link lives on into the next call
 * while the module stays loaded (a Run on a network link keeps it). The
 * described-layouts module keeps nothing from one Run to the next: what
 * follows on the shared zero-strip count is the first module's alone.
 *
 * Runs at the same time: Run may be called again, on another thread, while
 * an earlier call still runs, each with its own HostContext; every Run calls
 * its slots only from the thread it runs on. The one thing such Runs share is
 * the zero-strip count, one per loaded module: 0 at load; a Run whose
 * connectionKind is a plain link when it starts sets it from its parameter
 * setting right after reading its two settings; a Run on a network link
 * never sets it; every Run reads it afresh for each call it stores. So a
 * network-link Run strips the count of the plain-link Run that started last
 * (0 if none), and a plain-link Run that starts while others run changes the
 * count for every call those Runs store from then on. A host that runs Runs
 * at the same time must give every plain-link Run among them the same
 * zero-strip setting, or run one at a time, or load one copy of the module
 * per count (on Windows, from files of different names).
 */
SMDR_EXPORT int32_t SMDR_RUN_CALL Run(const HostContext *context);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout is fixed; a compiler that lays it out otherwise must fail here. */
#ifdef __cplusplus
#define SMDR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SMDR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#include <stddef.h>
#define SMDR_WORD_OFFSET(i) ((i) * sizeof(void *))
SMDR_STATIC_ASSERT(sizeof(DateTimeValue) == 12, "DateTimeValue is 12 bytes");
SMDR_STATIC_ASSERT(sizeof(DateTimeSpan) == 12, "DateTimeSpan is 12 bytes");
SMDR_STATIC_ASSERT(offsetof(DateTimeValue, status) == 8, "status follows the double");
SMDR_STATIC_ASSERT(offsetof(DateTimeSpan, status) == 8, "status follows the double");
SMDR_STATIC_ASSERT(offsetof(HostContext, hostData) == SMDR_WORD_OFFSET(0), "hostData is word 0");
SMDR_STATIC_ASSERT(offsetof(HostContext, GetVersionSetting) == SMDR_WORD_OFFSET(3), "word 3");
SMDR_STATIC_ASSERT(offsetof(HostContext, GetParameterSetting) == SMDR_WORD_OFFSET(4), "word 4");
SMDR_STATIC_ASSERT(offsetof(HostContext, ReadChar) == SMDR_WORD_OFFSET(16), "word 16");
SMDR_STATIC_ASSERT(offsetof(HostContext, WriteBytes) == SMDR_WORD_OFFSET(17), "word 17");
SMDR_STATIC_ASSERT(offsetof(HostContext, IsStopRequested) == SMDR_WORD_OFFSET(18), "word 18");
SMDR_STATIC_ASSERT(offsetof(HostContext, StoreCall) == SMDR_WORD_OFFSET(20), "word 20");
SMDR_STATIC_ASSERT(offsetof(HostContext, LogMessage) == SMDR_WORD_OFFSET(27), "word 27");
SMDR_STATIC_ASSERT(offsetof(HostContext, SetLinkFault) == SMDR_WORD_OFFSET(28), "word 28");
SMDR_STATIC_ASSERT(offsetof(HostContext, GetLinkState) == SMDR_WORD_OFFSET(29), "word 29");
SMDR_STATIC_ASSERT(offsetof(HostContext, CloseLink) == SMDR_WORD_OFFSET(30), "word 30");
SMDR_STATIC_ASSERT(offsetof(HostContext, connectionKind) == SMDR_WORD_OFFSET(37), "word 37");
#if UINTPTR_MAX == 0xFFFFFFFFu
SMDR_STATIC_ASSERT(offsetof(HostContext, GetVersionSetting) == 0x0C, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, GetParameterSetting) == 0x10, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, ReadChar) == 0x40, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, WriteBytes) == 0x44, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, IsStopRequested) == 0x48, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, StoreCall) == 0x50, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, LogMessage) == 0x6C, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, SetLinkFault) == 0x70, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, GetLinkState) == 0x74, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, CloseLink) == 0x78, "32-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, connectionKind) == 0x94, "32-bit layout");
SMDR_STATIC_ASSERT(sizeof(HostContext) == 152, "32-bit layout is 152 bytes");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
SMDR_STATIC_ASSERT(offsetof(HostContext, GetVersionSetting) == 24, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, GetParameterSetting) == 32, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, ReadChar) == 128, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, WriteBytes) == 136, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, IsStopRequested) == 144, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, StoreCall) == 160, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, LogMessage) == 216, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, SetLinkFault) == 224, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, GetLinkState) == 232, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, CloseLink) == 240, "64-bit layout");
SMDR_STATIC_ASSERT(offsetof(HostContext, connectionKind) == 296, "64-bit layout");
#endif
#undef SMDR_WORD_OFFSET

#endif /* SMDR_DRIVER_ABI_H */
