/*
 * Keeps two process-wide tables, each behind its own lock: one from data handles to the samples
 * they stand for, one from maker numbers to the callbacks that hurry them. A maker number taken
 * from a marked handle is the key for the second table, so whoever is about to wait on the future
 * can hurry its maker first. A mark comes off when it is taken or forgotten.
 */
#include "engine/samples/samples_in_making.h"

#include <atomic>
#include <map>
#include <mutex>

namespace kest::engine {
namespace {

struct Mark {
    SampleInMaking sample;
    uint64_t maker = 0;
};

struct Marks {
    std::mutex lock;
    std::map<Handle, Mark> samples;
};

// Never destroyed, like the open files whose samples these are.
Marks& TheMarks() {
    static Marks& marks = *new Marks;
    return marks;
}

struct Hurries {
    std::mutex lock;
    std::map<uint64_t, std::function<void()>> makers;
};

Hurries& TheHurries() {
    static Hurries& hurries = *new Hurries;
    return hurries;
}

}  // namespace

SampleBytes::SampleBytes(std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    auto held = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    // The pointer stays good after the move below: moving the shared_ptr leaves the vector where
    // it is.
    data_ = held->data();
    size_ = held->size();
    owner_ = std::move(held);
}

uint64_t NewMakerId() {
    static std::atomic<uint64_t> theLast{0};
    // Incremented before it is returned, so the first number is 1 and 0 stays free for "no maker".
    return ++theLast;
}

void MarkSampleInMaking(Handle data, SampleInMaking sample, uint64_t maker) {
    Marks& marks = TheMarks();
    std::lock_guard guard(marks.lock);
    marks.samples.insert_or_assign(data, Mark{std::move(sample), maker});
}

std::optional<SampleInMaking> TakeSampleInMaking(Handle data, uint64_t* maker) {
    Marks& marks = TheMarks();
    std::lock_guard guard(marks.lock);
    auto found = marks.samples.find(data);
    if (found == marks.samples.end()) return std::nullopt;
    SampleInMaking sample = std::move(found->second.sample);
    // Written only when a mark was found; otherwise the caller's value is left as it was.
    if (maker != nullptr) *maker = found->second.maker;
    marks.samples.erase(found);
    return sample;
}

void ForgetSampleInMaking(Handle data) {
    Marks& marks = TheMarks();
    std::lock_guard guard(marks.lock);
    marks.samples.erase(data);
}

void AddHurry(uint64_t maker, std::function<void()> hurry) {
    Hurries& hurries = TheHurries();
    std::lock_guard guard(hurries.lock);
    hurries.makers.insert_or_assign(maker, std::move(hurry));
}

void RemoveHurry(uint64_t maker) {
    Hurries& hurries = TheHurries();
    std::lock_guard guard(hurries.lock);
    hurries.makers.erase(maker);
}

void HurryMaker(uint64_t maker) {
    Hurries& hurries = TheHurries();
    std::lock_guard guard(hurries.lock);
    // Called with the lock held, so RemoveHurry cannot return while the callback runs; the
    // callback must not itself add or remove a hurry, as the lock is not recursive.
    if (auto found = hurries.makers.find(maker); found != hurries.makers.end()) found->second();
}

void HurrySamplesInMaking() {
    Hurries& hurries = TheHurries();
    std::lock_guard guard(hurries.lock);
    for (const auto& [maker, hurry] : hurries.makers) hurry();
}

bool HoldsSamplesBack(uint64_t maker) {
    Hurries& hurries = TheHurries();
    std::lock_guard guard(hurries.lock);
    return hurries.makers.count(maker) > 0;
}

}  // namespace kest::engine
