#include "compare/difference_run.h"

#include "compare/key_index.h"
#include "db/value_reader.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace arvelin::compare {

void LoadKeys(db::Channel& channel, std::string_view column, KeyList& list, std::atomic<std::int64_t>* loaded) {
    list.clear();
    if (!channel.isOpen())
        throw LoadError("The query " + channel.sql() + " is not open.", {});
    const int position = channel.statement().findColumn(column);
    if (position == 0)
        throw LoadError("The query " + channel.sql() + " has no column " + std::string(column) + ".", {});
    try {
        // Keys are short: a small first piece saves the driver zeroing.
        db::ValueReader reader(channel.statement(), 32);
        const auto index = static_cast<std::size_t>(position - 1);
        std::string value;
        while (reader.next()) {
            value.clear();
            reader.append(index, value);   // NULL leaves it empty
            list.appendTrimmed(value);
            if (loaded && (list.size() & 0x3FFF) == 0)
                loaded->store(static_cast<std::int64_t>(list.size()), std::memory_order_relaxed);
        }
        if (loaded) loaded->store(static_cast<std::int64_t>(list.size()), std::memory_order_relaxed);
    } catch (const db::OdbcError& e) {
        list.clear();
        throw LoadError("Reading the query " + channel.sql() + " failed.", e.detail());
    }
}

namespace {

void openIfClosed(db::Session& session, db::ChannelId n, const char* sql) {
    if (session.channel(n).isOpen()) return;
    try {
        session.OpenChannel(n, sql);
    } catch (const db::OdbcError& e) {
        throw LoadError(std::string("The query ") + sql + " could not be opened.", e.detail());
    }
}

}  // namespace

void loadBothLists(db::Session& session, KeyList& first, KeyList& second, RunProgress& progress) {
    std::exception_ptr secondFailure;
    std::thread secondThread([&] {
        try {
            openIfClosed(session, db::ChannelId::SecondKeys, kSecondQuery);
            LoadKeys(session.channel(db::ChannelId::SecondKeys), kSecondColumn, second, &progress.secondLoaded);
            session.closeChannel(db::ChannelId::SecondKeys);
        } catch (...) {
            secondFailure = std::current_exception();
        }
    });
    std::exception_ptr firstFailure;
    try {
        openIfClosed(session, db::ChannelId::FirstKeys, kFirstQuery);
        LoadKeys(session.channel(db::ChannelId::FirstKeys), kFirstColumn, first, &progress.firstLoaded);
        session.closeChannel(db::ChannelId::FirstKeys);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    secondThread.join();
    if (firstFailure) std::rethrow_exception(firstFailure);
    if (secondFailure) std::rethrow_exception(secondFailure);
}

namespace {

// Probes keys [from, to) of `first`; hashes of a batch are computed and their
// slots prefetched before the batch is probed, so the memory waits overlap.
void findRange(const KeyList& first, std::size_t from, std::size_t to, const KeyIndex& secondIndex,
               KeyList& differences, RunProgress& progress) {
    constexpr std::size_t kBatch = 16;
    constexpr std::size_t kReport = 1 << 16;
    std::uint64_t hashes[kBatch];
    std::size_t sinceReport = 0;
    for (std::size_t base = from; base < to; base += kBatch) {
        const std::size_t m = std::min(kBatch, to - base);
        for (std::size_t j = 0; j < m; ++j) {
            hashes[j] = hashKey(first.at(base + j));
            secondIndex.prefetch(hashes[j]);
        }
        for (std::size_t j = 0; j < m; ++j) {
            const std::string_view key = first.at(base + j);
            if (key.empty() || secondIndex.contains(key, hashes[j])) continue;
            differences.append(key);
            progress.differences.fetch_add(1, std::memory_order_relaxed);
        }
        sinceReport += m;
        if (sinceReport >= kReport) {
            progress.compared.fetch_add(static_cast<std::int64_t>(sinceReport), std::memory_order_relaxed);
            sinceReport = 0;
        }
    }
    progress.compared.fetch_add(static_cast<std::int64_t>(sinceReport), std::memory_order_relaxed);
}

void findIndexed(const KeyList& first, const KeyIndex& secondIndex, KeyList& differences, RunProgress& progress) {
    // Two halves on two threads; the second half's differences follow the
    // first half's, so the list order is kept.
    const std::size_t n = first.size();
    const std::size_t half = n / 2;
    KeyList later;
    std::exception_ptr failure;
    std::thread second([&] {
        try {
            findRange(first, half, n, secondIndex, later, progress);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        findRange(first, 0, half, secondIndex, differences, progress);
    } catch (...) {
        second.join();
        throw;
    }
    second.join();
    if (failure) std::rethrow_exception(failure);
    for (std::size_t i = 0; i < later.size(); ++i) differences.append(later.at(i));
}

// The keys of a list that arrived in ascending order, walked upward: the
// non-empty keys in slot order, leaving out the trimmed slots, and beside
// them the keys of the trimmed slots, sorted.
class AscendingKeys {
public:
    explicit AscendingKeys(const KeyList& list) : list_(list), trimmed_(list.trimmedSlots()) {
        for (std::uint32_t slot : trimmed_) aside_.push_back(list.at(slot));
        std::sort(aside_.begin(), aside_.end());
    }

    // Moves on to the first keys not below `key`, which must not be below
    // the key asked for before; true when one of them equals it.
    bool seek(std::string_view key) {
        for (; slot_ < list_.size(); ++slot_) {
            if (next_ < trimmed_.size() && trimmed_[next_] == slot_) {
                ++next_;
                continue;
            }
            const std::string_view k = list_.at(slot_);
            if (!k.empty() && !(k < key)) break;
        }
        while (asideAt_ < aside_.size() && aside_[asideAt_] < key) ++asideAt_;
        return (slot_ < list_.size() && list_.at(slot_) == key) ||
               (asideAt_ < aside_.size() && aside_[asideAt_] == key);
    }

private:
    const KeyList& list_;
    const std::vector<std::uint32_t>& trimmed_;
    std::size_t slot_ = 0, next_ = 0;
    std::vector<std::string_view> aside_;
    std::size_t asideAt_ = 0;
};

void findMerged(const KeyList& first, const KeyList& second, KeyList& differences, RunProgress& progress) {
    // The first list's trimmed keys stand outside its order: they are looked
    // up first, in an order of their own.
    const auto& trimmed = first.trimmedSlots();
    std::vector<std::uint32_t> byKey(trimmed.size());
    for (std::uint32_t j = 0; j < byKey.size(); ++j) byKey[j] = j;
    std::sort(byKey.begin(), byKey.end(),
              [&](std::uint32_t a, std::uint32_t b) { return first.at(trimmed[a]) < first.at(trimmed[b]); });
    std::vector<char> trimmedFound(trimmed.size());
    {
        AscendingKeys keys(second);
        for (std::uint32_t j : byKey) trimmedFound[j] = keys.seek(first.at(trimmed[j]));
    }

    AscendingKeys keys(second);
    constexpr std::size_t kReport = 1 << 16;
    std::size_t nextTrimmed = 0, sinceReport = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (++sinceReport == kReport) {
            progress.compared.fetch_add(static_cast<std::int64_t>(sinceReport), std::memory_order_relaxed);
            sinceReport = 0;
        }
        const std::string_view key = first.at(i);
        if (key.empty()) continue;
        bool found;
        if (nextTrimmed < trimmed.size() && trimmed[nextTrimmed] == i)
            found = trimmedFound[nextTrimmed++];
        else
            found = keys.seek(key);
        if (found) continue;
        differences.append(key);
        progress.differences.fetch_add(1, std::memory_order_relaxed);
    }
    progress.compared.fetch_add(static_cast<std::int64_t>(sinceReport), std::memory_order_relaxed);
}

}  // namespace

CompareMethod findDifferences(const KeyList& first, const KeyList& second, KeyList& differences,
                              RunProgress& progress) {
    if (first.ascending() && second.ascending()) {
        findMerged(first, second, differences, progress);
        return CompareMethod::Merge;
    }
    KeyIndex index;
    index.build(second, 2);
    findIndexed(first, index, differences, progress);
    return CompareMethod::Index;
}

}  // namespace arvelin::compare
