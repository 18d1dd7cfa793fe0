#include "compare/difference_run.h"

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
        db::TextBlockReader reader(channel.statement(), {position}, 4096, 32);
        while (reader.fetch()) {
            const std::size_t rows = reader.rows();
            for (std::size_t r = 0; r < rows; ++r) {
                const auto value = reader.value(r, 0);
                list.append(value ? trimKey(*value) : std::string_view{});
            }
            if (loaded) loaded->store(static_cast<std::int64_t>(list.size()), std::memory_order_relaxed);
        }
    } catch (const db::OdbcError& e) {
        list.clear();
        throw LoadError("Reading the query " + channel.sql() + " failed.", e.detail());
    }
}

namespace {

void openIfClosed(db::Session& session, int n, const char* sql) {
    if (session.channel(n).isOpen()) return;
    try {
        session.OpenChannel(n, sql);
    } catch (const db::OdbcError& e) {
        throw LoadError(std::string("The query ") + sql + " could not be opened.", e.detail());
    }
}

}  // namespace

void loadBothLists(db::Session& session, KeyList& first, KeyList& second, KeyIndex& secondIndex,
                   RunProgress& progress) {
    std::exception_ptr secondFailure;
    std::thread secondThread([&] {
        try {
            openIfClosed(session, 2, kSecondQuery);
            LoadKeys(session.channel(2), kSecondColumn, second, &progress.secondLoaded);
        } catch (...) {
            secondFailure = std::current_exception();
        }
    });
    std::exception_ptr firstFailure;
    try {
        openIfClosed(session, 1, kFirstQuery);
        LoadKeys(session.channel(1), kFirstColumn, first, &progress.firstLoaded);
        session.closeChannel(1);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    secondThread.join();
    if (firstFailure) std::rethrow_exception(firstFailure);
    if (secondFailure) std::rethrow_exception(secondFailure);
    // The second list is the longer one and arrives last; its index is built
    // on both threads once it is complete, while the driver's copy of its
    // rows is let go beside it.
    std::thread release([&] { session.closeChannel(2); });
    try {
        secondIndex.build(second, 2);
    } catch (...) {
        release.join();
        throw;
    }
    release.join();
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

}  // namespace

void findDifferences(const KeyList& first, const KeyIndex& secondIndex, KeyList& differences,
                     RunProgress& progress) {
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

}  // namespace arvelin::compare
