// The host call table: the one boundary between the list plug-in and the host
// that runs it.
//
// The host fills a table of 256 entry points, binds each operation below to its
// slot number, and calls PluginEntry with it. The plug-in reaches the outside
// world only through these operations, calling each through the inline wrapper
// of the same name, so its code reads as ordinary procedure calls.
//
// Widths are fixed: integers are 16-bit signed unless marked, offsets, times
// and milliseconds are 32-bit, texts are zero-terminated 8-bit strings (the
// board's CP437 bytes, passed through unconverted). A file handle is the host's
// own opaque reference; a null handle means "none".
//
// New operations are only ever added at the end, in slots above the last one
// used, so a table filled for an older plug-in still fits.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// The table itself
// ---------------------------------------------------------------------------

struct HostFileTag;
using HostFile = HostFileTag*;

// Signature of the extended-key hook (handler kind 6): the host calls it with a
// key code (scan code times 256); it returns 1 when it took the key, else 0.
using HostKeyHook = int16_t (*)(int16_t code);

using HostEntry = void (*)();

struct HostTable {
  HostEntry entry[256];
};

// Slot numbers of the operations.
enum HostSlotNumber : int {
  kSlotOpenFile = 9,
  kSlotSeekFile = 11,
  kSlotTellFile = 12,
  kSlotCloseFile = 16,
  kSlotPutChar = 23,
  kSlotReadFile = 25,
  kSlotWriteFile = 26,
  kSlotPrint = 27,
  kSlotFormat = 31,
  kSlotIsDigit = 42,
  kSlotToInt = 73,
  kSlotRandom = 76,
  kSlotSeedRandom = 77,
  kSlotCompareText = 94,
  kSlotTextLength = 105,
  kSlotTime = 118,
  kSlotDelay = 127,
  kSlotRunFunction = 131,
  kSlotGetKey = 132,
  kSlotInputField = 134,
  kSlotCheckAccess = 143,
  kSlotInstallHandler = 146,
  kSlotShowScreen = 160,
  kSlotPollKey = 179,
  kSlotGotoXY = 188,
  kSlotSetColour = 189,
  kSlotClearEol = 192,
  kSlotReadSetting = 193,
  kSlotLockFile = 194,
  kSlotJournalChange = 195,
  kSlotEntryIsOwn = 196,
  kSlotEntryStatus = 197,
  kSlotReportEntry = 198,
  kSlotConnectEntry = 199,
};

// Every slot the plug-in calls, so a host (or the entry) can check that the
// table is complete.
inline constexpr int kHostSlotsUsed[] = {
    kSlotOpenFile,    kSlotSeekFile,     kSlotTellFile,       kSlotCloseFile,
    kSlotPutChar,     kSlotReadFile,     kSlotWriteFile,      kSlotPrint,
    kSlotFormat,      kSlotIsDigit,      kSlotToInt,          kSlotRandom,
    kSlotSeedRandom,  kSlotCompareText,  kSlotTextLength,     kSlotTime,
    kSlotDelay,       kSlotRunFunction,  kSlotGetKey,         kSlotInputField,
    kSlotCheckAccess, kSlotInstallHandler, kSlotShowScreen,   kSlotPollKey,
    kSlotGotoXY,      kSlotSetColour,    kSlotClearEol,       kSlotReadSetting,
    kSlotLockFile,    kSlotJournalChange, kSlotEntryIsOwn,     kSlotEntryStatus,
    kSlotReportEntry, kSlotConnectEntry,
};

// The exact signature bound to each slot.
template <int Slot> struct HostSlot;

// Opens a file by name with C "r+" (existing, read/write) or "w+" (create or
// truncate, read/write) semantics. Returns the handle, or null on failure.
template <> struct HostSlot<kSlotOpenFile> { using Fn = HostFile (*)(const char* name, const char* mode); };
// Moves the file position to offset from origin (0 start, 1 current, 2 end).
// Returns 0 on success, nonzero on failure.
template <> struct HostSlot<kSlotSeekFile> { using Fn = int16_t (*)(HostFile file, int32_t offset, int16_t origin); };
// Returns the current file position in bytes, or -1 on failure.
template <> struct HostSlot<kSlotTellFile> { using Fn = int32_t (*)(HostFile file); };
// Closes the file; pending writes reach the disk. The handle is dead after.
template <> struct HostSlot<kSlotCloseFile> { using Fn = int16_t (*)(HostFile file); };
// Sends one character (0 to 255) to the terminal at the cursor.
template <> struct HostSlot<kSlotPutChar> { using Fn = void (*)(int16_t ch); };
// Reads up to count items of size bytes into buffer; returns the number of
// whole items read (fewer at end of file or on error).
template <> struct HostSlot<kSlotReadFile> { using Fn = uint16_t (*)(void* buffer, uint16_t size, uint16_t count, HostFile file); };
// Writes count items of size bytes; returns the number of whole items written.
// What it reports as written has reached the file when it returns.
template <> struct HostSlot<kSlotWriteFile> { using Fn = uint16_t (*)(const void* buffer, uint16_t size, uint16_t count, HostFile file); };
// Prints format at the cursor in the colour in force. Only "%s" (replaced by
// text; a null text is the empty text) and "%%" are interpreted; text itself
// is never read as a format.
template <> struct HostSlot<kSlotPrint> { using Fn = void (*)(const char* format, const char* text); };
// Formats into buffer like HostPrint does to the screen, zero-terminated.
// The caller guarantees the room; the plug-in only ever formats "%s" with a
// null text, which stores the empty text. Returns the length stored.
template <> struct HostSlot<kSlotFormat> { using Fn = int16_t (*)(char* buffer, const char* format, const char* text); };
// Nonzero when ch is a decimal digit '0' to '9'.
template <> struct HostSlot<kSlotIsDigit> { using Fn = int16_t (*)(int16_t ch); };
// Decimal value of text: optional blanks, an optional sign, digits; the rest
// is ignored. Wraps to 16 bits. An empty text is 0.
template <> struct HostSlot<kSlotToInt> { using Fn = int16_t (*)(const char* text); };
// Next pseudo-random number, 0 to 32767.
template <> struct HostSlot<kSlotRandom> { using Fn = int16_t (*)(); };
// Reseeds the generator of HostRandom: the same seed gives the same sequence.
template <> struct HostSlot<kSlotSeedRandom> { using Fn = void (*)(uint16_t seed); };
// Compares two zero-terminated texts byte by byte: 0 when equal, else the sign
// of the first difference.
template <> struct HostSlot<kSlotCompareText> { using Fn = int16_t (*)(const char* a, const char* b); };
// Length of a zero-terminated text.
template <> struct HostSlot<kSlotTextLength> { using Fn = uint16_t (*)(const char* text); };
// The current time in seconds; also stored at place when place is not null.
template <> struct HostSlot<kSlotTime> { using Fn = int32_t (*)(int32_t* place); };
// Pauses for ms milliseconds (none when ms <= 0). Output is flushed first.
template <> struct HostSlot<kSlotDelay> { using Fn = void (*)(int32_t ms); };
// Runs host function number fn with text. Function 60 waits until the caller
// presses Enter. Returns when the function is done.
template <> struct HostSlot<kSlotRunFunction> { using Fn = int16_t (*)(int16_t fn, const char* text); };
// Waits for one keypress and returns its character (an escape sequence counts
// as one keypress).
template <> struct HostSlot<kSlotGetKey> { using Fn = int8_t (*)(); };
// One-line input at the cursor, in the colour in force: printable characters
// only, at most max_length of them (the buffer needs max_length + 1 bytes),
// Enter ends. buffer holds the typed text, zero-terminated, on return.
// Returns the length of the text. mode is 0 for that, or the sum of:
//   kInputEscGivesUp   a lone Esc ends the field too: buffer then holds the
//                      empty text, and the result is -1;
//   kInputFromBuffer   the field starts from the text buffer holds (up to
//                      its zero, at most its first max_length bytes), shown
//                      with the cursor at its end, so Enter keeps it.
template <> struct HostSlot<kSlotInputField> { using Fn = int16_t (*)(char* buffer, int16_t max_length, int16_t mode); };
// Asks whether the caller has the access level (read as unsigned 16-bit).
// Returns 1 in the low 8 bits when allowed.
template <> struct HostSlot<kSlotCheckAccess> { using Fn = int16_t (*)(int16_t level, int16_t unused1, int16_t unused2); };
// Registers a handler. Kind 6 is the extended-key hook: while the plug-in
// polls for keys, the host hands each key without a character to it. context
// is kept for the call's shape; a flat-memory host needs nothing from it.
template <> struct HostSlot<kSlotInstallHandler> { using Fn = int16_t (*)(int16_t kind, HostKeyHook hook, void* context); };
// Shows the named screen file (name matched without regard to case); a missing
// file shows nothing. extra is always "". Returns 1 when the file was shown,
// 0 when the board has none (or it cannot be read).
template <> struct HostSlot<kSlotShowScreen> { using Fn = int16_t (*)(const char* name, const char* extra); };
// The waiting character, or 0 when none waits. Never blocks for long.
template <> struct HostSlot<kSlotPollKey> { using Fn = int8_t (*)(); };
// Moves the cursor to (column, row), 1-based.
template <> struct HostSlot<kSlotGotoXY> { using Fn = void (*)(int16_t column, int16_t row); };
// Sets the colour of later output: a PC text attribute (foreground bits 0-3,
// background bits 4-6, blink bit 7).
template <> struct HostSlot<kSlotSetColour> { using Fn = void (*)(uint8_t colour); };
// Clears from the cursor to the end of its line.
template <> struct HostSlot<kSlotClearEol> { using Fn = void (*)(); };
// Looks key up in the settings file file_name and stores its value in buffer,
// at most room bytes including the terminating zero. A missing file or key
// leaves buffer as it was. Returns 1 when the key was found, else 0.
template <> struct HostSlot<kSlotReadSetting> { using Fn = int16_t (*)(const char* file_name, const char* key, char* buffer, int16_t room); };

// Takes (mode 1) or releases (mode 0) an exclusive advisory lock on the whole
// open file, shared by every process on the same file. Taking waits until the
// lock is free. Returns 0 on success, nonzero on failure.
template <> struct HostSlot<kSlotLockFile> { using Fn = int16_t (*)(HostFile file, int16_t mode); };

// Tells the host of one change the plug-in has made to the entry file, for
// the board's journal: change is kJournalAdd (record was stored as entry),
// kJournalDelete (entry, whose 640 bytes record holds, was removed and the
// later entries moved up) or kJournalEdit (entry was written over in its
// own slot: record holds 1,280 bytes, the 640 it held before and then the
// 640 it holds now). Called once the change is written and while the
// plug-in still holds the file's lock, so the host's line follows the
// change and lines stand in the order of the changes. The host reads the
// bytes of record before it returns and keeps nothing. Returns 0 when
// the change was journalled, nonzero when not; either way the change
// stands, and the plug-in goes on as if it had succeeded.
template <> struct HostSlot<kSlotJournalChange> { using Fn = int16_t (*)(HostFile file, int16_t change, int16_t entry, const void* record); };
inline constexpr int16_t kJournalAdd = 1;
inline constexpr int16_t kJournalDelete = 2;
inline constexpr int16_t kJournalEdit = 3;

// Whether the running caller added entry (its number in the open entry
// file now, whose 640 bytes record holds), as the board's journal tells
// it: the add that created the entry, followed through later edits, sorts
// and moves. Returns 1 when it did, 0 when not or when it cannot be told (a
// caller the host knows no name of owns nothing; at the host's own console
// the sysop owns every entry). The host reads the 640 bytes of record before
// it returns and keeps nothing. Called without the file's lock held; the
// plug-in checks under the lock that the entry is still that record before
// it changes it.
template <> struct HostSlot<kSlotEntryIsOwn> { using Fn = int16_t (*)(HostFile file, int16_t entry, const void* record); };

// What the board's checks found for the entry whose 640 bytes record holds,
// looked up by its Number: kStatusNotChecked (no check has tried it, or the
// board keeps no results), kStatusAnswered (it answered the last check),
// kStatusFailingDays, kStatusFailingWeeks or kStatusFailingLong (it answered
// once but has failed every check since, for under 7 days, under 30, or
// longer) or kStatusNeverAnswered. When line is not null it also stores
// there, zero-terminated in at most room bytes, the finding in words in
// CP437 ("answered 58 of the last 60 checks \xFA last 2026-12-02", "not
// answering since 2026-10-01"), the empty text when not checked. The host
// keeps the results in memory, read at start and again when the check writes
// new ones, so the call costs no file access of its own and may be made for
// every row drawn. It reads the 640 bytes of record before it returns.
template <> struct HostSlot<kSlotEntryStatus> { using Fn = int16_t (*)(const void* record, char* line, int16_t room); };
inline constexpr int16_t kStatusNotChecked = 0;
inline constexpr int16_t kStatusAnswered = 1;
inline constexpr int16_t kStatusFailingDays = 2;
inline constexpr int16_t kStatusFailingWeeks = 3;
inline constexpr int16_t kStatusFailingLong = 4;
inline constexpr int16_t kStatusNeverAnswered = 5;

// Keeps a caller's report that entry (its number in the open entry file
// now, whose 640 bytes record holds) is wrong, for the sysop: kind is
// kReportGone, kReportDetails or kReportOther, text what the caller added
// (zero-terminated, CP437, may be empty). Called without the file's lock
// held: the host takes it while it stores the report. Returns
// kReportStored, kReportAlreadyOpen (this caller's earlier report of the
// entry is still open), kReportTooMany (this caller's reports of the last
// day) or kReportFailed (it could not be stored). The list never changes.
template <> struct HostSlot<kSlotReportEntry> { using Fn = int16_t (*)(HostFile file, int16_t entry, const void* record, int16_t kind, const char* text); };
inline constexpr int16_t kReportGone = 1;
inline constexpr int16_t kReportDetails = 2;
inline constexpr int16_t kReportOther = 3;
inline constexpr int16_t kReportStored = 0;
inline constexpr int16_t kReportAlreadyOpen = 1;
inline constexpr int16_t kReportTooMany = 2;
inline constexpr int16_t kReportFailed = -1;

// Takes the caller to the board of the entry whose 640 bytes record holds,
// from the open entry file. With step kConnectLook it only looks whether
// the board may be called, and stores its address in where
// ("bbs.example.org:23", CP437, zero-terminated in at most room bytes);
// with kConnectGo it looks again, connects (within 10 seconds) and relays
// the caller both ways until the caller types Ctrl-], the far board hangs
// up or the connect fails, and logs it. The host decides where a caller may
// go: an entry that answered the board's last check, on a telnet or rlogin
// address, not on a port of a service that is no board, not at a private
// address unless the board allows those. Returns kConnectReady (look: it
// may be called), kConnectBack (go: the caller is back; the screen is to
// be drawn anew in full), or why not: kConnectSsh, kConnectPhone,
// kConnectNoAddress, kConnectNotAnswering, kConnectService,
// kConnectPrivate, kConnectNoAnswer (the connect failed or timed out).
// A hang-up or a limit during the relay ends the run from inside the call.
template <> struct HostSlot<kSlotConnectEntry> { using Fn = int16_t (*)(HostFile file, const void* record, int16_t step, char* where, int16_t room); };
inline constexpr int16_t kConnectLook = 0;
inline constexpr int16_t kConnectGo = 1;
inline constexpr int16_t kConnectReady = 0;
inline constexpr int16_t kConnectBack = 1;
inline constexpr int16_t kConnectSsh = 2;
inline constexpr int16_t kConnectPhone = 3;
inline constexpr int16_t kConnectNoAddress = 4;
inline constexpr int16_t kConnectNotAnswering = 5;
inline constexpr int16_t kConnectService = 6;
inline constexpr int16_t kConnectPrivate = 7;
inline constexpr int16_t kConnectNoAnswer = 8;

// Binds fn to its slot; the signature is checked at compile time.
template <int Slot>
inline void HostBind(HostTable& table, typename HostSlot<Slot>::Fn fn) {
  table.entry[Slot] = reinterpret_cast<HostEntry>(fn);
}

// ---------------------------------------------------------------------------
// The plug-in's side
// ---------------------------------------------------------------------------

// The table the plug-in runs with; set by PluginEntry for the length of a run.
extern const HostTable* HostCallTable;

template <int Slot>
inline typename HostSlot<Slot>::Fn HostSlotFn() {
  return reinterpret_cast<typename HostSlot<Slot>::Fn>(HostCallTable->entry[Slot]);
}

inline HostFile HostOpenFile(const char* name, const char* mode) { return HostSlotFn<kSlotOpenFile>()(name, mode); }
inline int16_t HostSeekFile(HostFile file, int32_t offset, int16_t origin) { return HostSlotFn<kSlotSeekFile>()(file, offset, origin); }
inline int32_t HostTellFile(HostFile file) { return HostSlotFn<kSlotTellFile>()(file); }
inline int16_t HostCloseFile(HostFile file) { return HostSlotFn<kSlotCloseFile>()(file); }
inline void HostPutChar(int16_t ch) { HostSlotFn<kSlotPutChar>()(ch); }
inline uint16_t HostReadFile(void* buffer, uint16_t size, uint16_t count, HostFile file) { return HostSlotFn<kSlotReadFile>()(buffer, size, count, file); }
inline uint16_t HostWriteFile(const void* buffer, uint16_t size, uint16_t count, HostFile file) { return HostSlotFn<kSlotWriteFile>()(buffer, size, count, file); }
inline void HostPrint(const char* format, const char* text = nullptr) { HostSlotFn<kSlotPrint>()(format, text); }
inline int16_t HostFormat(char* buffer, const char* format, const char* text) { return HostSlotFn<kSlotFormat>()(buffer, format, text); }
inline int16_t HostIsDigit(int16_t ch) { return HostSlotFn<kSlotIsDigit>()(ch); }
inline int16_t HostToInt(const char* text) { return HostSlotFn<kSlotToInt>()(text); }
inline int16_t HostRandom() { return HostSlotFn<kSlotRandom>()(); }
inline void HostSeedRandom(uint16_t seed) { HostSlotFn<kSlotSeedRandom>()(seed); }
inline int16_t HostCompareText(const char* a, const char* b) { return HostSlotFn<kSlotCompareText>()(a, b); }
inline uint16_t HostTextLength(const char* text) { return HostSlotFn<kSlotTextLength>()(text); }
inline int32_t HostTime(int32_t* place) { return HostSlotFn<kSlotTime>()(place); }
inline void HostDelay(int32_t ms) { HostSlotFn<kSlotDelay>()(ms); }
inline int16_t HostRunFunction(int16_t fn, const char* text) { return HostSlotFn<kSlotRunFunction>()(fn, text); }
inline int8_t HostGetKey() { return HostSlotFn<kSlotGetKey>()(); }
inline int16_t HostInputField(char* buffer, int16_t max_length, int16_t mode) { return HostSlotFn<kSlotInputField>()(buffer, max_length, mode); }
inline int16_t HostCheckAccess(int16_t level, int16_t unused1, int16_t unused2) { return HostSlotFn<kSlotCheckAccess>()(level, unused1, unused2); }
inline int16_t HostInstallHandler(int16_t kind, HostKeyHook hook, void* context) { return HostSlotFn<kSlotInstallHandler>()(kind, hook, context); }
inline int16_t HostShowScreen(const char* name, const char* extra) { return HostSlotFn<kSlotShowScreen>()(name, extra); }
inline int8_t HostPollKey() { return HostSlotFn<kSlotPollKey>()(); }
inline void HostGotoXY(int16_t column, int16_t row) { HostSlotFn<kSlotGotoXY>()(column, row); }
inline void HostSetColour(uint8_t colour) { HostSlotFn<kSlotSetColour>()(colour); }
inline void HostClearEol() { HostSlotFn<kSlotClearEol>()(); }
inline int16_t HostReadSetting(const char* file_name, const char* key, char* buffer, int16_t room) { return HostSlotFn<kSlotReadSetting>()(file_name, key, buffer, room); }
inline int16_t HostLockFile(HostFile file, int16_t mode) { return HostSlotFn<kSlotLockFile>()(file, mode); }
inline int16_t HostJournalChange(HostFile file, int16_t change, int16_t entry, const void* record) { return HostSlotFn<kSlotJournalChange>()(file, change, entry, record); }
inline int16_t HostEntryIsOwn(HostFile file, int16_t entry, const void* record) { return HostSlotFn<kSlotEntryIsOwn>()(file, entry, record); }
inline int16_t HostEntryStatus(const void* record, char* line, int16_t room) { return HostSlotFn<kSlotEntryStatus>()(record, line, room); }
inline int16_t HostReportEntry(HostFile file, int16_t entry, const void* record, int16_t kind, const char* text) { return HostSlotFn<kSlotReportEntry>()(file, entry, record, kind, text); }
inline int16_t HostConnectEntry(HostFile file, const void* record, int16_t step, char* where, int16_t room) { return HostSlotFn<kSlotConnectEntry>()(file, record, step, where, room); }

// Handler kind of the extended-key hook.
inline constexpr int16_t kHandlerExtendedKey = 6;

// HostInputField's modes, added together: Esc gives up the input; the input
// starts from the buffer's text.
inline constexpr int16_t kInputEscGivesUp = 1;
inline constexpr int16_t kInputFromBuffer = 2;

// ---------------------------------------------------------------------------
// Entry and exit
// ---------------------------------------------------------------------------

// Runs the plug-in once with a filled table. Starts from freshly loaded state,
// so it may be called again in the same process. Always returns 0: when the
// plug-in ends through PluginExit, and also at once when the table lacks one of
// the operations above.
int PluginEntry(const HostTable* table, int argc, char** argv);

// Ends the running plug-in from any depth: nothing after it runs, and
// PluginEntry returns 0. A host may call it from inside an operation (a caller
// who hung up, say); the operation does not return to the plug-in.
[[noreturn]] void PluginExit();
