// Channels over named Windows kernel objects, all under the channel's
// namespace ("Global\" or "Local\") and derived from its object name:
//   <name>          a file mapping: a header followed by a byte ring of
//                   length-prefixed records;
//   <name>.lock     a mutex guarding the ring; abandoned by a holder that
//                   died, the next owner starts from an empty queue;
//   <name>.ready    an auto-reset event the receiver waits on;
// The receiver's process (id and creation time) is written in the header
// while it is connected: a sender sees whether anyone listens, and a new
// receiver takes over a channel whose receiver has ended. (Not a held mutex:
// a Windows mutex belongs to a thread, and a receiver may connect on one
// thread and receive on another.)
// Object names compare without regard to case in the kernel.
#include <windows.h>

#include <cstring>

#include "platform/channel.h"
#include "platform/wide_text_win.h"

namespace platform {

namespace {

constexpr uint64_t kMagic = 0x564c4e4357494e31ULL;  // "VLNCWIN1"
constexpr size_t kHeaderBytes = 4096;
constexpr size_t kRecordHeader = sizeof(uint32_t);
constexpr size_t kObjectBytes = kHeaderBytes + kChannelQueueBytes;

// Guarded by the .lock mutex.
struct SharedHeader {
  uint64_t magic;
  uint64_t head;     // offset of the oldest record in the ring
  uint64_t used;     // bytes in use
  uint64_t count;    // records queued
  uint64_t dropped;  // records dropped for room since creation
  uint64_t owner_pid;      // the connected receiver's process; 0 when none
  uint64_t owner_created;  // its creation time (FILETIME), against id reuse
};

uint64_t CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool ProcessAlive(uint64_t pid, uint64_t created) {
  if (pid == 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
  DWORD code = 0;
  const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE && CreationTime(h) == created;
  CloseHandle(h);
  return alive;
}

void Close(HANDLE* h) {
  if (*h) CloseHandle(*h);
  *h = nullptr;
}

}  // namespace

struct ChannelSegment {
  HANDLE mapping = nullptr;
  HANDLE lock = nullptr;
  HANDLE ready = nullptr;
  HANDLE interrupt = nullptr;  // receiver only: manual-reset, set by Interrupt
  SharedHeader* header = nullptr;
  uint8_t* ring = nullptr;

  ~ChannelSegment() {
    if (header) UnmapViewOfFile(header);
    Close(&mapping);
    Close(&lock);
    Close(&ready);
    Close(&interrupt);
  }

  // Takes the ring's lock; an abandoned lock (its holder died mid-change)
  // resets the queue.
  bool Lock() {
    const DWORD w = WaitForSingleObject(lock, INFINITE);
    if (w == WAIT_ABANDONED) Reset();
    return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
  }
  void Unlock() { ReleaseMutex(lock); }
  void Reset() {
    header->head = header->used = header->count = 0;
    header->magic = kMagic;
  }
  void CopyIn(uint64_t offset, const void* data, size_t size) {
    const size_t at = offset % kChannelQueueBytes, first = std::min(size, kChannelQueueBytes - at);
    memcpy(ring + at, data, first);
    memcpy(ring, static_cast<const uint8_t*>(data) + first, size - first);
  }
  void CopyOut(uint64_t offset, void* data, size_t size) const {
    const size_t at = offset % kChannelQueueBytes, first = std::min(size, kChannelQueueBytes - at);
    memcpy(data, ring + at, first);
    memcpy(static_cast<uint8_t*>(data) + first, ring, size - first);
  }
  void DropOldest() {
    uint32_t len = 0;
    CopyOut(header->head, &len, sizeof(len));
    header->head = (header->head + kRecordHeader + len) % kChannelQueueBytes;
    header->used -= kRecordHeader + len;
    --header->count;
    ++header->dropped;
  }
};

namespace {

std::wstring ObjectName(ChannelNamespace ns, std::string_view name, const wchar_t* suffix) {
  return Widen(ChannelObjectName(ns, name)) + suffix;
}

// Opens (or, for the receiver, creates) the lock, event and mapping.
bool OpenObjects(ChannelSegment* s, ChannelNamespace ns, std::string_view name, bool create) {
  const DWORD access = SYNCHRONIZE | MUTEX_MODIFY_STATE;
  if (create) {
    s->lock = CreateMutexW(nullptr, FALSE, ObjectName(ns, name, L".lock").c_str());
    s->ready = CreateEventW(nullptr, FALSE, FALSE, ObjectName(ns, name, L".ready").c_str());
    s->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    static_cast<DWORD>(kObjectBytes), ObjectName(ns, name, L"").c_str());
  } else {
    s->lock = OpenMutexW(access, FALSE, ObjectName(ns, name, L".lock").c_str());
    s->ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ObjectName(ns, name, L".ready").c_str());
    s->mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, ObjectName(ns, name, L"").c_str());
  }
  if (!s->lock || !s->ready || !s->mapping) return false;
  void* view = MapViewOfFile(s->mapping, FILE_MAP_WRITE, 0, 0, kObjectBytes);
  if (!view) return false;
  s->header = static_cast<SharedHeader*>(view);
  s->ring = static_cast<uint8_t*>(view) + kHeaderBytes;
  return true;
}

}  // namespace

std::string ChannelObjectName(ChannelNamespace ns, std::string_view name) {
  return std::string(ns == ChannelNamespace::kGlobal ? "Global\\" : "Local\\") + "velnora-channel-" +
         std::string(name);
}

// ---- sender ------------------------------------------------------------------

ChannelSender::~ChannelSender() { Disconnect(); }

bool ChannelSender::Connect(ChannelNamespace ns, std::string_view name) {
  Disconnect();
  auto s = std::make_shared<ChannelSegment>();
  if (!OpenObjects(s.get(), ns, name, false)) return false;
  segment_ = std::move(s);
  return true;
}

bool ChannelSender::Send(const void* data, size_t size) {
  if (!segment_ || size == 0 || size > kChannelMaxMessage) return false;
  ChannelSegment* s = segment_.get();
  if (!s->Lock()) return false;
  if (s->header->magic != kMagic || !ProcessAlive(s->header->owner_pid, s->header->owner_created)) {
    s->Unlock();
    return false;  // no receiver
  }
  const size_t need = kRecordHeader + size;
  while (s->header->used + need > kChannelQueueBytes) s->DropOldest();
  const uint64_t tail = (s->header->head + s->header->used) % kChannelQueueBytes;
  const auto len = static_cast<uint32_t>(size);
  s->CopyIn(tail, &len, sizeof(len));
  s->CopyIn((tail + kRecordHeader) % kChannelQueueBytes, data, size);
  s->header->used += need;
  ++s->header->count;
  s->Unlock();
  SetEvent(s->ready);
  return true;
}

void ChannelSender::Disconnect() {
  segment_.reset();
}

// ---- receiver ----------------------------------------------------------------

ChannelReceiver::~ChannelReceiver() { Disconnect(); }

bool ChannelReceiver::Connect(ChannelNamespace ns, std::string_view name) {
  Disconnect();
  auto s = std::make_unique<ChannelSegment>();
  s->interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!s->interrupt || !OpenObjects(s.get(), ns, name, true) || !s->Lock()) return false;
  if (s->header->magic == kMagic && ProcessAlive(s->header->owner_pid, s->header->owner_created)) {
    s->Unlock();
    return false;  // another receiver holds the channel
  }
  // A new receiver starts with an empty queue.
  s->Reset();
  s->header->owner_pid = GetCurrentProcessId();
  s->header->owner_created = CreationTime(GetCurrentProcess());
  dropped_at_connect_ = s->header->dropped;
  s->Unlock();
  ResetEvent(s->ready);
  interrupted_ = false;
  segment_ = s.release();
  return true;
}

std::string ChannelReceiver::Receive(uint32_t timeout_ms) {
  if (!segment_) return {};
  ChannelSegment* s = segment_;
  const uint64_t deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (WaitForSingleObject(s->interrupt, 0) == WAIT_OBJECT_0) return {};
    if (!s->Lock()) return {};
    if (s->header->count > 0) {
      uint32_t len = 0;
      s->CopyOut(s->header->head, &len, sizeof(len));
      std::string out(len, '\0');
      s->CopyOut((s->header->head + kRecordHeader) % kChannelQueueBytes, out.data(), len);
      s->header->head = (s->header->head + kRecordHeader + len) % kChannelQueueBytes;
      s->header->used -= kRecordHeader + len;
      --s->header->count;
      s->Unlock();
      return out;
    }
    s->Unlock();
    const uint64_t now = GetTickCount64();
    if (now >= deadline) return {};
    HANDLE waits[2] = {s->ready, s->interrupt};
    WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(deadline - now));
  }
}

void ChannelReceiver::Interrupt() {
  if (segment_) SetEvent(segment_->interrupt);
  interrupted_ = true;
}

uint64_t ChannelReceiver::dropped() const {
  if (!segment_ || !segment_->Lock()) return 0;
  const uint64_t d = segment_->header->dropped - dropped_at_connect_;
  segment_->Unlock();
  return d;
}

void ChannelReceiver::Disconnect() {
  if (segment_ && segment_->Lock()) {
    segment_->header->owner_pid = segment_->header->owner_created = 0;
    segment_->Unlock();
  }
  delete segment_;
  segment_ = nullptr;
}

}  // namespace platform
