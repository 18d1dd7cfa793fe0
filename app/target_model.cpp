#include "app/target_model.h"

#include "base/background.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

namespace arvelin::app {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void TargetModel::setTable(const workflow::TargetRows* table, std::size_t shownRows) {
    beginResetModel();
    table_ = table;
    shownRows_ = table ? static_cast<int>(std::min(shownRows, table->rowCount())) : 0;
    currentRow_ = -1;
    endResetModel();
}

void TargetModel::showRows(std::size_t rows) {
    if (!table_) return;
    const int upTo = static_cast<int>(std::min(rows, table_->rowCount()));
    if (upTo <= shownRows_) return;
    beginInsertRows({}, shownRows_, upTo - 1);
    shownRows_ = upTo;
    endInsertRows();
}

int TargetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !table_ ? 0 : shownRows_;
}

int TargetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !table_ ? 0 : static_cast<int>(table_->columnCount());
}

QVariant TargetModel::data(const QModelIndex& index, int role) const {
    if (!table_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
    return fromUtf8(table_->text(static_cast<std::size_t>(index.row()), static_cast<std::size_t>(index.column())));
}

QVariant TargetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || !table_ || section < 0) return {};
    if (orientation == Qt::Horizontal) {
        if (static_cast<std::size_t>(section) >= table_->columnCount()) return {};
        return fromUtf8(table_->columnName(static_cast<std::size_t>(section)));
    }
    return section == currentRow_ ? QStringLiteral("\u25B6") : QString();
}

Qt::ItemFlags TargetModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TargetModel::setCurrentRow(int row) {
    if (row == currentRow_) return;
    const int old = std::exchange(currentRow_, row);
    if (old >= 0) emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
}

namespace {

// Digits, blanks and the signs of numbers, dates and times: the texts of
// key, amount and date columns, which hold a million different values each.
// Shaping such a text costs a couple of microseconds, far too much for
// millions; but in the usual fonts their glyphs simply add up, which the
// font is asked about here, pair by pair, before each fitting. A text of
// these characters whose neighbours all add up is summed glyph by glyph,
// exactly as the shaper would place them; any other text is measured.
class PlainWidths {
public:
    explicit PlainWidths(const QFont& font) {
        static constexpr std::string_view kPlain = "0123456789 .,:;-+/";
        const QFontMetricsF metrics(font);
        advance64_.fill(-1);
        for (char ch : kPlain) {
            const qreal single = metrics.horizontalAdvance(QChar(ch));
            const qreal shaped = metrics.horizontalAdvance(QString(QChar(ch)));
            if (single != shaped || !whole64(single)) continue;
            advance64_[static_cast<unsigned char>(ch)] = static_cast<std::int64_t>(single * 64);
        }
        for (char a : kPlain) {
            for (char b : kPlain) {
                const auto x = advance64_[static_cast<unsigned char>(a)];
                const auto y = advance64_[static_cast<unsigned char>(b)];
                const qreal pair = metrics.horizontalAdvance(QString(QChar(a)) + QChar(b));
                adds_[static_cast<unsigned char>(a)][static_cast<unsigned char>(b)] =
                    x >= 0 && y >= 0 && whole64(pair) && static_cast<std::int64_t>(pair * 64) == x + y;
            }
        }
    }

    // The width QFontMetrics::horizontalAdvance gives, or -1 when the text
    // has to be measured.
    int width(std::string_view text) const {
        std::int64_t total = 0;
        unsigned char previous = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto ch = static_cast<unsigned char>(text[i]);
            if (ch >= 128 || advance64_[ch] < 0 || (i > 0 && !adds_[previous][ch])) return -1;
            total += advance64_[ch];
            previous = ch;
        }
        // Rounded as the shaper's 26.6 fixed-point total is.
        return static_cast<int>((total + 32) >> 6);
    }

private:
    static bool whole64(qreal v) { return v >= 0 && v * 64 == static_cast<qreal>(static_cast<std::int64_t>(v * 64)); }

    std::array<std::int64_t, 128> advance64_{};
    std::array<std::array<bool, 128>, 128> adds_{};
};

}  // namespace

std::vector<int> widestTexts(const workflow::TargetRows& table, const QFont& font) {
    const std::size_t columns = table.columnCount();
    const std::size_t rows = table.rowCount();
    std::vector<int> widest(columns, 0);
    if (rows == 0 || columns == 0) return widest;
    const PlainWidths plain(font);

    // Work comes in slices of one column's rows. Each slice measures its own
    // distinct texts, so a text repeated across slices is measured once per
    // slice: a little extra work for columns with few values, none for
    // columns where nearly every value differs.
    constexpr std::size_t kSliceRows = 32 * 1024;
    const std::size_t slicesPerColumn = (rows + kSliceRows - 1) / kSliceRows;
    const std::size_t slices = slicesPerColumn * columns;
    std::atomic<std::size_t> next{0};
    std::mutex resultLock;

    auto work = [&] {
        try {
            // Font metrics belong to the thread that made them.
            const QFontMetrics metrics(font);
            std::unordered_set<std::string_view> seen;
            seen.reserve(kSliceRows);
            for (std::size_t s; (s = next.fetch_add(1)) < slices;) {
                const std::size_t column = s / slicesPerColumn;
                const std::size_t first = (s % slicesPerColumn) * kSliceRows;
                const std::size_t last = std::min(rows, first + kSliceRows);
                int best = 0;
                seen.clear();
                for (std::size_t r = first; r < last; ++r) {
                    const std::string_view text = table.text(r, column);
                    if (text.empty()) continue;
                    // Summing is cheaper than looking the text up.
                    if (const int w = plain.width(text); w >= 0) {
                        best = std::max(best, w);
                        continue;
                    }
                    if (!seen.insert(text).second) continue;
                    best = std::max(best, metrics.horizontalAdvance(fromUtf8(text)));
                }
                const std::lock_guard lock(resultLock);
                widest[column] = std::max(widest[column], best);
            }
        } catch (...) {
            next.store(slices);   // the others stop after their slice
            throw;
        }
    };

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    base::runOnThreads(std::min<std::size_t>(cores, slices), work);
    return widest;
}

}  // namespace arvelin::app
