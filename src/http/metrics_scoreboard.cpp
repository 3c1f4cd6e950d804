// SPDX-License-Identifier: Apache-2.0
// The scoreboard file: its layout, opening and rebuilding it, the atomic
// additions and the reading.
#include "http/metrics_scoreboard.h"

#include "base/files.h"
#include "base/text.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "CXVSCB01" as a little-endian word; written last when the file is made.
constexpr uint64_t scoreboard_magic = 0x3130424353565843ULL;
constexpr uint32_t scoreboard_version = 1;

} // namespace

struct ScoreboardSlot {
    uint64_t named; // 1 once `name` is whole
    char name[max_scoreboard_handler_bytes + 1];
    uint64_t requests[status_counters];
    uint64_t response_bytes;
    uint64_t duration_buckets[duration_bounds_us.size() + 1];
    uint64_t duration_sum_us;
    uint64_t database_attempts[database_outcomes];
};

struct ScoreboardFile {
    uint64_t magic;
    uint32_t version;
    uint32_t slots;
    uint64_t bytes;
    int64_t started;
    ScoreboardSlot slot[scoreboard_slots];
};

namespace {

uint64_t load(const uint64_t &counter)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(counter)).load(std::memory_order_acquire);
}

void add(uint64_t &counter, uint64_t amount)
{
    std::atomic_ref<uint64_t>(counter).fetch_add(amount, std::memory_order_relaxed);
}

bool whole(const ScoreboardFile &file)
{
    return load(file.magic) == scoreboard_magic && file.version == scoreboard_version &&
           file.slots == scoreboard_slots && file.bytes == sizeof(ScoreboardFile);
}

// Zero counters and the header, the magic last. A file that was empty
// before it was sized holds zeros already: clearing it again would touch
// every page of it on an installation's first request.
void rebuild(ScoreboardFile &file, bool was_empty)
{
    std::atomic_ref<uint64_t>(file.magic).store(0, std::memory_order_release);
    if (!was_empty)
        memset(file.slot, 0, sizeof file.slot);
    file.version = scoreboard_version;
    file.slots = scoreboard_slots;
    file.bytes = sizeof(ScoreboardFile);
    file.started = (int64_t)time(nullptr);
    memcpy(file.slot[0].name, other_handler.data(), other_handler.size());
    std::atomic_ref<uint64_t>(file.slot[0].named).store(1, std::memory_order_release);
    std::atomic_ref<uint64_t>(file.magic).store(scoreboard_magic, std::memory_order_release);
}

ScoreboardFile *map_file(int descriptor)
{
    void *memory = mmap(nullptr, sizeof(ScoreboardFile), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<ScoreboardFile *>(memory);
}

// The file as found, when it is a whole scoreboard already (the way of
// every request but the first).
ScoreboardFile *map_whole(int descriptor)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        (uint64_t)status.st_size != sizeof(ScoreboardFile))
        return nullptr;
    ScoreboardFile *file = map_file(descriptor);
    if (file != nullptr && !whole(*file)) {
        munmap(file, sizeof(ScoreboardFile));
        return nullptr;
    }
    return file;
}

// Under the lock: sized and rebuilt when it is not whole. The size only
// ever changes to the scoreboard's (a process that maps the file maps that
// much and never finds it shorter).
ScoreboardFile *make_whole(int descriptor, std::string &error)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    const bool sized = (uint64_t)status.st_size == sizeof(ScoreboardFile);
    if (!sized && ftruncate(descriptor, sizeof(ScoreboardFile)) != 0) {
        error = std::string("cannot size it: ") + strerror(errno);
        return nullptr;
    }
    ScoreboardFile *file = map_file(descriptor);
    if (file == nullptr) {
        error = std::string("cannot map it: ") + strerror(errno);
        return nullptr;
    }
    // A file of another size is not this scoreboard, whatever its header says.
    if (!sized || !whole(*file))
        rebuild(*file, status.st_size == 0);
    return file;
}

// The name as the slots keep it: lower case (handler names are compared
// ignoring case), "" when it cannot have a slot of its own.
std::string slot_name(std::string_view handler)
{
    if (handler.empty() || handler.size() > max_scoreboard_handler_bytes)
        return "";
    for (unsigned char c : handler)
        if (c <= 0x20 || c >= 0x7f)
            return "";
    std::string name(handler);
    for (char &c : name)
        c = (char)tolower((unsigned char)c);
    return name;
}

std::string_view name_of(const ScoreboardSlot &slot)
{
    return up_to_nul(std::string_view(slot.name, sizeof slot.name - 1));
}

} // namespace

std::unique_ptr<Scoreboard> Scoreboard::open(const std::string &path, std::string &error)
{
    OwnedDescriptor descriptor(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (descriptor.valid())
        if (ScoreboardFile *file = map_whole(descriptor.get()))
            return std::unique_ptr<Scoreboard>(new Scoreboard(descriptor.release(), file));
    if (!descriptor.valid()) {
        descriptor = OwnedDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640));
        if (descriptor.valid())
            fchmod(descriptor.get(), 0640); // whatever the umask
        else if (errno == EEXIST)
            descriptor = OwnedDescriptor(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    }
    if (!descriptor.valid()) {
        error = path + ": " + strerror(errno);
        return nullptr;
    }
    if (flock(descriptor.get(), LOCK_EX) != 0) {
        error = path + ": cannot lock it: " + strerror(errno);
        return nullptr;
    }
    ScoreboardFile *file = make_whole(descriptor.get(), error);
    flock(descriptor.get(), LOCK_UN);
    if (file == nullptr) {
        error = path + ": " + error;
        return nullptr;
    }
    return std::unique_ptr<Scoreboard>(new Scoreboard(descriptor.release(), file));
}

Scoreboard::~Scoreboard()
{
    munmap(file_, sizeof(ScoreboardFile));
    close(descriptor_);
}

size_t Scoreboard::slot_of(std::string_view handler)
{
    const std::string name = slot_name(handler);
    if (name.empty() || name == other_handler)
        return 0;
    auto find = [&]() -> std::optional<size_t> {
        for (size_t n = 1; n < scoreboard_slots; n++)
            if (load(file_->slot[n].named) == 1 && name_of(file_->slot[n]) == name)
                return n;
        return std::nullopt;
    };
    if (std::optional<size_t> found = find())
        return *found;
    // A new name: taken under the lock, so two processes never take two
    // slots for one name.
    if (flock(descriptor_, LOCK_EX) != 0)
        return 0;
    size_t slot = 0;
    if (std::optional<size_t> found = find()) {
        slot = *found;
    } else {
        for (size_t n = 1; n < scoreboard_slots && slot == 0; n++)
            if (load(file_->slot[n].named) == 0) {
                memcpy(file_->slot[n].name, name.data(), name.size());
                std::atomic_ref<uint64_t>(file_->slot[n].named).store(1, std::memory_order_release);
                slot = n;
            }
    }
    flock(descriptor_, LOCK_UN);
    return slot;
}

void Scoreboard::count_request(std::string_view handler, int status, uint64_t response_bytes, uint64_t microseconds)
{
    ScoreboardSlot &slot = file_->slot[slot_of(handler)];
    const bool counted = status >= first_counted_status && status <= last_counted_status;
    add(slot.requests[counted ? status - first_counted_status : status_counters - 1], 1);
    add(slot.response_bytes, response_bytes);
    size_t bucket = 0;
    while (bucket < duration_bounds_us.size() && microseconds > duration_bounds_us[bucket])
        bucket++;
    add(slot.duration_buckets[bucket], 1);
    add(slot.duration_sum_us, microseconds);
}

void Scoreboard::count_database_attempt(std::string_view handler, DatabaseOutcome outcome)
{
    add(file_->slot[slot_of(handler)].database_attempts[(size_t)outcome], 1);
}

ScoreboardSnapshot Scoreboard::snapshot() const
{
    ScoreboardSnapshot snapshot;
    snapshot.started = (time_t)file_->started;
    for (const ScoreboardSlot &slot : file_->slot) {
        if (load(slot.named) != 1)
            continue;
        HandlerCounters counters;
        counters.handler = name_of(slot);
        for (size_t n = 0; n < status_counters; n++)
            if (uint64_t count = load(slot.requests[n]))
                counters.requests.emplace_back(n + 1 < status_counters ? (int)n + first_counted_status : 0, count);
        counters.response_bytes = load(slot.response_bytes);
        for (size_t n = 0; n < counters.duration_buckets.size(); n++)
            counters.duration_buckets[n] = load(slot.duration_buckets[n]);
        counters.duration_sum_us = load(slot.duration_sum_us);
        for (size_t n = 0; n < database_outcomes; n++)
            counters.database_attempts[n] = load(slot.database_attempts[n]);
        snapshot.handlers.push_back(std::move(counters));
    }
    return snapshot;
}
