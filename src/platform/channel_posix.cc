// Channels over POSIX shared memory.
//
// One object per channel (shm_open), laid out as a header page followed by
// a byte ring of length-prefixed records. An elevated receiver hands its
// Global object to the session's user, so everything in it is input another
// user can rewrite at any moment: the header holds no pthread object (a
// robust mutex there would let that user hold root's thread for ever, or
// point glibc's robust list at memory root then writes), only two futex
// words, every wait on them is bounded, and every offset read from the
// object is checked or taken modulo the ring before use.
//  - lock: 0 when free, else the pid of the holder. A waiter takes over a
//    lock whose holder has died (or which holds no pid at all), emptying the
//    queue, whose state is then unknown; one held longer than a bound by a
//    live process makes the call fail instead of waiting.
//  - wake: bumped by every send and by Interrupt; the receiver waits on it.
//
// Who holds the channel: the receiver keeps an open-file-description write
// lock (F_OFD_SETLK) on the object for as long as it is connected. The
// kernel drops that lock when the receiver's process dies, so a sender tests
// for it (F_OFD_GETLK, which takes nothing) before each message, and a new
// receiver can take a stale object over, emptying its queue. A clean
// disconnect unlinks the object.
//
// Size: the user who can write an object can also shrink it, and a page
// past its end raises SIGBUS. Every access to the mapping is guarded
// (shrinkable_mapping_posix.h): a send to a shrunk object fails, and the
// receiver, which holds the object, gives it back its size and starts its
// queue afresh.
#include "platform/channel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shrinkable_mapping_posix.h"

namespace platform {

namespace {

// Changes with any change of the layout below, so a stale object of another
// layout is re-initialised by the next receiver instead of misread.
constexpr uint64_t kMagic = 0x564c4e4348414e33ULL;  // "VLNCHAN3"
constexpr size_t kHeaderBytes = 4096;
constexpr size_t kRecordHeader = sizeof(uint32_t);
constexpr size_t kObjectBytes = kHeaderBytes + kChannelQueueBytes;
// How long a send (or a receiver taking a channel over) waits for the ring
// held by a live process before it gives up.
constexpr int64_t kLockLimitMs = 500;
// The largest pid Linux hands out (PID_MAX_LIMIT).
constexpr uint32_t kPidMax = 1u << 22;

struct SharedHeader {
  uint64_t magic;  // written last by the initialising receiver (release)
  uint32_t lock;   // futex word: 0 free, else the holder's pid
  uint32_t wake;   // futex word: bumped by each send and by Interrupt
  // Guarded by lock: the ring's oldest record offset, bytes and records
  // in use, and the number of records dropped for room since creation.
  uint64_t head;
  uint64_t used;
  uint64_t count;
  uint64_t dropped;
};
static_assert(sizeof(SharedHeader) <= kHeaderBytes);

uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string Hex64(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xf];
  return out;
}

uint64_t LoadMagic(const SharedHeader* h) {
  return std::atomic_ref<const uint64_t>(h->magic).load(std::memory_order_acquire);
}

std::atomic_ref<uint32_t> Word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits while *word still holds expected, at most ms (a shared-memory futex:
// processes of other users may wake it, or not).
void FutexWait(uint32_t* word, uint32_t expected, int64_t ms) {
  if (ms <= 0) return;
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  syscall(SYS_futex, word, FUTEX_WAIT, expected, &t, nullptr, 0);
}

void FutexWakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// A lock word naming no live process: a holder that died (ended, or not
// yet reaped), or a value no process has.
bool HolderGone(uint32_t holder) {
  if (holder < 2 || holder > kPidMax) return true;
  if (kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH) return true;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", holder);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* close_paren = std::strrchr(buf, ')');
  return close_paren && close_paren[1] == ' ' && (close_paren[2] == 'Z' || close_paren[2] == 'X');
}

void ResetQueue(SharedHeader* h) {
  h->head = 0;
  h->used = 0;
  h->count = 0;
}

// A new header: senders ignore the object until the magic is written.
void Initialise(SharedHeader* h) {
  std::atomic_ref<uint64_t>(h->magic).store(0, std::memory_order_release);
  std::memset(static_cast<void*>(h), 0, sizeof(SharedHeader));
  std::atomic_ref<uint64_t>(h->magic).store(kMagic, std::memory_order_release);
}

// Locks the ring, for at most limit_ms while a live process holds it. A
// holder that died leaves the ring in an unknown state, so the queue is
// emptied when its lock is taken over.
bool LockRing(SharedHeader* h, int64_t limit_ms = kLockLimitMs) {
  const uint32_t me = static_cast<uint32_t>(getpid());
  const int64_t deadline = NowMs() + limit_ms;
  for (;;) {
    uint32_t held = 0;
    if (Word(h->lock).compare_exchange_strong(held, me, std::memory_order_acquire)) return true;
    if (held != me && HolderGone(held)) {
      if (Word(h->lock).compare_exchange_strong(held, me, std::memory_order_acquire)) {
        ResetQueue(h);
        return true;
      }
      continue;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    FutexWait(&h->lock, held, std::min<int64_t>(left, 5));
  }
}

void UnlockRing(SharedHeader* h) {
  Word(h->lock).store(0, std::memory_order_release);
  FutexWakeAll(&h->lock);
}

// Ring copies that wrap around the end of the data area.
void RingWrite(uint8_t* ring, uint64_t offset, const void* src, size_t n) {
  size_t at = static_cast<size_t>(offset % kChannelQueueBytes);
  size_t first = std::min(n, kChannelQueueBytes - at);
  std::memcpy(ring + at, src, first);
  std::memcpy(ring, static_cast<const uint8_t*>(src) + first, n - first);
}

void RingRead(const uint8_t* ring, uint64_t offset, void* dst, size_t n) {
  size_t at = static_cast<size_t>(offset % kChannelQueueBytes);
  size_t first = std::min(n, kChannelQueueBytes - at);
  std::memcpy(dst, ring + at, first);
  std::memcpy(static_cast<uint8_t*>(dst) + first, ring, n - first);
}

// Length of the oldest record, or 0 when the ring's bookkeeping does not
// hold together (a writer outside this library; the queue is then reset).
uint32_t OldestLength(const SharedHeader* h, const uint8_t* ring) {
  if (h->count == 0 || h->used < kRecordHeader || h->used > kChannelQueueBytes ||
      h->head >= kChannelQueueBytes)
    return 0;
  uint32_t len = 0;
  RingRead(ring, h->head, &len, sizeof(len));
  if (len == 0 || len > kChannelMaxMessage || len + kRecordHeader > h->used) return 0;
  return len;
}

void PopOldest(SharedHeader* h, uint32_t len) {
  h->head = (h->head + kRecordHeader + len) % kChannelQueueBytes;
  h->used -= kRecordHeader + len;
  h->count -= 1;
  if (h->count == 0 && h->used != 0) ResetQueue(h);
}

std::string SanitisedName(std::string_view name) {
  std::string lower(name);
  bool plain = !lower.empty() && lower.size() <= 64;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    plain = plain && ok;
  }
  // Anything else (slashes, spaces, non-ASCII, long names) becomes a hash;
  // '~' never appears in a plain name, so the two forms cannot meet.
  return plain ? lower : "~" + Hex64(Fnv1a(lower));
}

bool HasReceiver(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

}  // namespace

struct ChannelSegment {
  std::string object_name;
  int fd = -1;
  void* map = nullptr;
  SharedHeader* header = nullptr;
  uint8_t* ring = nullptr;
  std::vector<char> inbox;  // a receiver's copy of the message it takes

  ~ChannelSegment() {
    if (map) munmap(map, kObjectBytes);
    if (fd >= 0) close(fd);
  }
  bool Map() {
    map = mmap(nullptr, kObjectBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      map = nullptr;
      return false;
    }
    header = static_cast<SharedHeader*>(map);
    ring = static_cast<uint8_t*>(map) + kHeaderBytes;
    return true;
  }
  // Runs f on the mapping; false when the object was shrunk under it.
  template <typename F>
  bool Guarded(F&& f) const {
    return GuardedAccess(map, kObjectBytes, std::forward<F>(f));
  }
  // The holding receiver's answer to a shrunk object: its size back and a
  // fresh header (the queue's state is unknown).
  bool Heal() {
    return ftruncate(fd, static_cast<off_t>(kObjectBytes)) == 0 && Guarded([this] { Initialise(header); });
  }
};

namespace {

// Hash of the prefix's resolved path. Resolving it costs a dozen system
// calls, more than a send, so the answer is kept for as long as
// VELNORA_PREFIX names the same folder.
std::string PrefixHash() {
  static std::mutex mu;  // guards the two below
  static std::string cached_env = "\x01";  // never a real value
  static std::string cached_hash;
  const char* env = std::getenv("VELNORA_PREFIX");
  std::string env_now = env ? env : "";
  std::lock_guard<std::mutex> lock(mu);
  if (env_now != cached_env || cached_hash.empty()) {
    std::error_code ec;
    std::filesystem::path prefix = PrefixDir();
    std::filesystem::path canonical = std::filesystem::weakly_canonical(prefix, ec);
    cached_hash = Hex64(Fnv1a(ec ? prefix.lexically_normal().string() : canonical.string()));
    cached_env = env_now;
  }
  return cached_hash;
}

}  // namespace

std::string ChannelObjectName(ChannelNamespace ns, std::string_view name) {
  std::string space = ns == ChannelNamespace::kGlobal ? "g" : "l" + std::to_string(SessionUserId());
  return "/velnora-" + PrefixHash() + "-" + space + "-" + SanitisedName(name);
}

// ---- sender ----

ChannelSender::~ChannelSender() { Disconnect(); }

namespace {

// Mappings senders share, by object identity. Mapping and unmapping an
// object costs more than a message (page-table set-up and tear-down), and
// the messaging layer connects for every packet, so the last few objects
// stay mapped. An entry keeps its object alive after an unlink; the cache
// is small, and a new object behind the same name has another inode.
std::shared_ptr<ChannelSegment> CachedSenderSegment(int fd, const struct stat& st,
                                                    const std::string& object_name) {
  struct Entry {
    dev_t dev;
    ino_t ino;
    std::shared_ptr<ChannelSegment> segment;
  };
  constexpr size_t kKept = 8;
  // Never destroyed: detached threads may still send while the process ends.
  static auto* const mu = new std::mutex;  // guards entries (most recently used last)
  static auto* const cache = new std::vector<Entry>;
  std::vector<Entry>& entries = *cache;

  std::lock_guard<std::mutex> lock(*mu);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->dev == st.st_dev && it->ino == st.st_ino) {
      Entry hit = std::move(*it);
      entries.erase(it);
      entries.push_back(std::move(hit));
      close(fd);
      return entries.back().segment;
    }
  }
  auto seg = std::make_shared<ChannelSegment>();
  seg->object_name = object_name;
  seg->fd = fd;
  if (!seg->Map()) return nullptr;
  if (entries.size() >= kKept) entries.erase(entries.begin());
  entries.push_back({st.st_dev, st.st_ino, seg});
  return seg;
}

}  // namespace

bool ChannelSender::Connect(ChannelNamespace ns, std::string_view name) {
  Disconnect();
  const std::string object_name = ChannelObjectName(ns, name);
  int fd = shm_open(object_name.c_str(), O_RDWR, 0);
  if (fd < 0) return false;
  struct stat st {};
  // The object must be whole, not opened up to other users, and belong to
  // this process's user or its session's user, or (Global) to root, whose
  // elevated receiver may keep it: any other user may have made it to catch
  // what is sent or to stall the sender.
  bool ok = fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kObjectBytes && (st.st_mode & 077) == 0;
  ok = ok && (st.st_uid == geteuid() || st.st_uid == SessionUserId() ||
              (ns == ChannelNamespace::kGlobal && st.st_uid == 0));
  if (!ok) {
    close(fd);
    return false;
  }
  segment_ = CachedSenderSegment(fd, st, object_name);  // takes fd
  return segment_ != nullptr;
}

namespace {

// The body of a send, on the guarded mapping.
bool SendOnMapping(const ChannelSegment& seg, const void* data, size_t size) {
  SharedHeader* h = seg.header;
  if (LoadMagic(h) != kMagic || !HasReceiver(seg.fd)) return false;
  if (!LockRing(h)) return false;
  const uint64_t need = kRecordHeader + size;
  if (h->used > kChannelQueueBytes || h->head >= kChannelQueueBytes) ResetQueue(h);
  while (kChannelQueueBytes - h->used < need) {
    uint32_t len = OldestLength(h, seg.ring);
    if (len == 0) {
      ResetQueue(h);
      break;
    }
    PopOldest(h, len);
    h->dropped += 1;
  }
  const uint64_t tail = (h->head + h->used) % kChannelQueueBytes;
  const uint32_t len = static_cast<uint32_t>(size);
  RingWrite(seg.ring, tail, &len, sizeof(len));
  RingWrite(seg.ring, tail + kRecordHeader, data, size);
  h->used += need;
  h->count += 1;
  Word(h->wake).fetch_add(1, std::memory_order_release);
  UnlockRing(h);
  FutexWakeAll(&h->wake);
  return true;
}

}  // namespace

bool ChannelSender::Send(const void* data, size_t size) {
  if (!segment_ || size == 0 || size > kChannelMaxMessage) return false;
  const ChannelSegment& seg = *segment_;
  bool sent = false;
  return seg.Guarded([&] { sent = SendOnMapping(seg, data, size); }) && sent;
}

void ChannelSender::Disconnect() { segment_.reset(); }

// ---- receiver ----

ChannelReceiver::~ChannelReceiver() { Disconnect(); }

bool ChannelReceiver::Connect(ChannelNamespace ns, std::string_view name) {
  Disconnect();
  auto seg = std::make_unique<ChannelSegment>();
  seg->object_name = ChannelObjectName(ns, name);
  seg->fd = shm_open(seg->object_name.c_str(), O_RDWR | O_CREAT, 0600);
  if (seg->fd < 0) return false;
  struct stat st {};
  if (fstat(seg->fd, &st) != 0) return false;
  // An elevated receiver's Global channel is handed to the user who
  // elevated it, so that user's own programs can reach it; nobody else can.
  const uint32_t session_user = SessionUserId();
  const bool hand_over = ns == ChannelNamespace::kGlobal && geteuid() == 0 && session_user != 0;
  // An object left by another user, or one opened up to others, is not ours
  // to read from.
  if ((st.st_uid != geteuid() && !(hand_over && st.st_uid == session_user)) || (st.st_mode & 077) != 0) return false;

  // Holding the channel: fails while a live receiver holds it.
  struct flock hold {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  if (fcntl(seg->fd, F_OFD_SETLK, &hold) != 0) return false;
  if (hand_over && st.st_uid != session_user && fchown(seg->fd, session_user, static_cast<gid_t>(-1)) != 0) {
    return false;
  }

  const bool fresh = static_cast<size_t>(st.st_size) != kObjectBytes;
  if (fresh && ftruncate(seg->fd, static_cast<off_t>(kObjectBytes)) != 0) return false;
  if (!seg->Map()) return false;
  seg->inbox.resize(kChannelMaxMessage);
  SharedHeader* h = seg->header;
  bool locked = false;
  const bool whole = seg->Guarded([&] {
    if (fresh || LoadMagic(h) != kMagic) {
      // New, half-made by a receiver that died while creating it, or of
      // another layout. Senders ignore it until the magic is written.
      Initialise(h);
    } else if (LockRing(h)) {
      // Taking over from a receiver that is gone.
      ResetQueue(h);
      UnlockRing(h);
    } else {
      // The ring stays held by a live process: start afresh; a sender
      // holding it then finds its lock gone and its record dropped.
      Initialise(h);
    }
    locked = LockRing(h);
    if (!locked) return;
    dropped_at_connect_ = h->dropped;
    UnlockRing(h);
  });
  if (!whole || !locked) return false;
  segment_ = seg.release();
  return true;
}

std::string ChannelReceiver::Receive(uint32_t timeout_ms) {
  if (!segment_) return {};
  ChannelSegment& seg = *segment_;
  SharedHeader* h = seg.header;
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    enum class Look { kTimedOut, kEmpty, kTaken } look = Look::kEmpty;
    uint32_t seen = 0;
    uint32_t len = 0;
    const bool whole = seg.Guarded([&] {
      // The wake count is read before the flag and the queue are looked at,
      // so a send or an Interrupt after that look changes it and ends the
      // wait.
      seen = Word(h->wake).load(std::memory_order_acquire);
      if (interrupted_.load()) {
        look = Look::kTimedOut;
        return;
      }
      if (!LockRing(h, std::max<int64_t>(deadline - NowMs(), 0))) {
        look = Look::kTimedOut;
        return;
      }
      if (h->count > 0) {
        len = OldestLength(h, seg.ring);
        if (len == 0) {
          ResetQueue(h);
        } else {
          RingRead(seg.ring, h->head + kRecordHeader, seg.inbox.data(), len);
          PopOldest(h, len);
          look = Look::kTaken;
        }
      }
      UnlockRing(h);
    });
    if (!whole) {
      // Shrunk under us: whatever was queued is lost; the channel goes on.
      if (!seg.Heal()) return {};
      continue;
    }
    if (look == Look::kTaken) return std::string(seg.inbox.data(), len);
    if (look == Look::kTimedOut) return {};
    const int64_t left = deadline - NowMs();
    if (left <= 0) return {};
    FutexWait(&h->wake, seen, left);
  }
}

void ChannelReceiver::Interrupt() {
  if (!segment_) return;
  SharedHeader* h = segment_->header;
  interrupted_.store(true);
  segment_->Guarded([h] { Word(h->wake).fetch_add(1, std::memory_order_release); });
  FutexWakeAll(&h->wake);
}

uint64_t ChannelReceiver::dropped() const {
  if (!segment_) return 0;
  SharedHeader* h = segment_->header;
  uint64_t n = 0;
  segment_->Guarded([&] {
    if (!LockRing(h)) return;
    n = h->dropped - dropped_at_connect_;
    UnlockRing(h);
  });
  return n;
}

void ChannelReceiver::Disconnect() {
  if (!segment_) return;
  // Only the holder unlinks, and it unlinks before letting go, so the name
  // never loses a channel another receiver has just taken.
  shm_unlink(segment_->object_name.c_str());
  delete segment_;
  segment_ = nullptr;
}

}  // namespace platform
