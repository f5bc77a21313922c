// Channels over POSIX shared memory.
//
// One object per channel (shm_open), laid out as a header page followed by
// a byte ring of length-prefixed records. The header holds a process-shared
// robust mutex guarding the ring and a process-shared condition variable the
// receiver waits on.
//
// Who holds the channel: the receiver keeps an open-file-description write
// lock (F_OFD_SETLK) on the object for as long as it is connected. The
// kernel drops that lock when the receiver's process dies, so a sender tests
// for it (F_OFD_GETLK, which takes nothing) before each message, and a new
// receiver can take a stale object over. Taking over resets the queue and
// re-creates the condition variable under the mutex: a waiter that died
// inside a wait leaves glibc's condition state counting it, which could stall
// a later signal. A clean disconnect unlinks the object.
#include "platform/channel.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

namespace {

// Changes with any change of the layout below, so a stale object of another
// layout is re-initialised by the next receiver instead of misread.
constexpr uint64_t kMagic = 0x564c4e4348414e32ULL;  // "VLNCHAN2"
constexpr size_t kHeaderBytes = 4096;
constexpr size_t kRecordHeader = sizeof(uint32_t);
constexpr size_t kObjectBytes = kHeaderBytes + kChannelQueueBytes;

struct SharedHeader {
  uint64_t magic;  // written last by the initialising receiver (release)
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // Guarded by mutex: the ring's oldest record offset, bytes and records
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

void ResetQueue(SharedHeader* h) {
  h->head = 0;
  h->used = 0;
  h->count = 0;
}

// Locks the ring. A holder that died leaves the ring in an unknown state,
// so the queue is emptied before the mutex is marked consistent again.
bool LockRing(SharedHeader* h) {
  int rc = pthread_mutex_lock(&h->mutex);
  if (rc == EOWNERDEAD) {
    ResetQueue(h);
    pthread_mutex_consistent(&h->mutex);
    return true;
  }
  return rc == 0;
}

bool InitMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0;
}

bool InitCond(pthread_cond_t* c) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
  return rc == 0;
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
  // The object must be whole, not opened up to other users, and a Local
  // one must belong to this process's user or its session's user:
  // otherwise it is not a channel one of our receivers made.
  bool ok = fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kObjectBytes &&
            (st.st_mode & 077) == 0 &&
            (ns == ChannelNamespace::kGlobal || st.st_uid == geteuid() || st.st_uid == SessionUserId());
  if (!ok) {
    close(fd);
    return false;
  }
  segment_ = CachedSenderSegment(fd, st, object_name);  // takes fd
  return segment_ != nullptr;
}

bool ChannelSender::Send(const void* data, size_t size) {
  if (!segment_ || size == 0 || size > kChannelMaxMessage) return false;
  SharedHeader* h = segment_->header;
  if (LoadMagic(h) != kMagic || !HasReceiver(segment_->fd)) return false;
  if (!LockRing(h)) return false;
  const uint64_t need = kRecordHeader + size;
  while (kChannelQueueBytes - h->used < need) {
    uint32_t len = OldestLength(h, segment_->ring);
    if (len == 0) {
      ResetQueue(h);
      break;
    }
    PopOldest(h, len);
    h->dropped += 1;
  }
  const uint64_t tail = (h->head + h->used) % kChannelQueueBytes;
  const uint32_t len = static_cast<uint32_t>(size);
  RingWrite(segment_->ring, tail, &len, sizeof(len));
  RingWrite(segment_->ring, tail + kRecordHeader, data, size);
  h->used += need;
  h->count += 1;
  pthread_cond_signal(&h->cond);
  pthread_mutex_unlock(&h->mutex);
  return true;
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
  SharedHeader* h = seg->header;

  if (fresh || LoadMagic(h) != kMagic) {
    // New, half-made by a receiver that died while creating it, or of
    // another layout. Senders ignore it until the magic is written.
    std::memset(static_cast<void*>(h), 0, sizeof(SharedHeader));
    if (!InitMutex(&h->mutex) || !InitCond(&h->cond)) return false;
    std::atomic_ref<uint64_t>(h->magic).store(kMagic, std::memory_order_release);
  } else {
    // Taking over from a receiver that is gone.
    int rc = pthread_mutex_lock(&h->mutex);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&h->mutex);
    } else if (rc != 0) {
      // Unrecoverable mutex: rebuild the header; senders will only see it
      // fail until then.
      std::atomic_ref<uint64_t>(h->magic).store(0, std::memory_order_release);
      std::memset(static_cast<void*>(h), 0, sizeof(SharedHeader));
      if (!InitMutex(&h->mutex) || !InitCond(&h->cond)) return false;
      std::atomic_ref<uint64_t>(h->magic).store(kMagic, std::memory_order_release);
      rc = pthread_mutex_lock(&h->mutex);
      if (rc != 0) return false;
    }
    ResetQueue(h);
    if (!InitCond(&h->cond)) {
      pthread_mutex_unlock(&h->mutex);
      return false;
    }
    pthread_mutex_unlock(&h->mutex);
  }
  if (!LockRing(h)) return false;
  dropped_at_connect_ = h->dropped;
  pthread_mutex_unlock(&h->mutex);
  segment_ = seg.release();
  return true;
}

std::string ChannelReceiver::Receive(uint32_t timeout_ms) {
  if (!segment_) return {};
  SharedHeader* h = segment_->header;
  struct timespec deadline {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (!LockRing(h)) return {};
  std::string out;
  for (;;) {
    if (interrupted_) break;
    if (h->count > 0) {
      uint32_t len = OldestLength(h, segment_->ring);
      if (len == 0) {
        ResetQueue(h);
      } else {
        out.resize(len);
        RingRead(segment_->ring, h->head + kRecordHeader, out.data(), len);
        PopOldest(h, len);
        break;
      }
    }
    int rc = pthread_cond_timedwait(&h->cond, &h->mutex, &deadline);
    if (rc == EOWNERDEAD) {
      ResetQueue(h);
      pthread_mutex_consistent(&h->mutex);
    } else if (rc == ETIMEDOUT) {
      break;
    } else if (rc != 0) {
      return {};  // the mutex is not held after an unrecoverable error
    }
  }
  pthread_mutex_unlock(&h->mutex);
  return out;
}

void ChannelReceiver::Interrupt() {
  if (!segment_) return;
  SharedHeader* h = segment_->header;
  if (!LockRing(h)) return;
  interrupted_ = true;
  // Other waiters than ours do not exist: only the holder waits.
  pthread_cond_broadcast(&h->cond);
  pthread_mutex_unlock(&h->mutex);
}

uint64_t ChannelReceiver::dropped() const {
  if (!segment_) return 0;
  SharedHeader* h = segment_->header;
  if (!LockRing(h)) return 0;
  uint64_t n = h->dropped - dropped_at_connect_;
  pthread_mutex_unlock(&h->mutex);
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
