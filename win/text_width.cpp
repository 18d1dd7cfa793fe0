#include "text_width.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace arvelin::win {

namespace {

// A drawing surface of the calling thread's own with the font selected.
class MeasuringSurface {
public:
    explicit MeasuringSurface(HFONT font) : dc_(CreateCompatibleDC(nullptr)), old_(SelectObject(dc_, font)) {}
    ~MeasuringSurface() {
        SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    MeasuringSurface(const MeasuringSurface&) = delete;
    MeasuringSurface& operator=(const MeasuringSurface&) = delete;

    int width(std::wstring_view text) const {
        SIZE size{};
        GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size);
        return size.cx;
    }

private:
    HDC dc_;
    HGDIOBJ old_;
};

// Printable ASCII: the texts of key, amount and date columns, which hold a
// million different values each. Measuring such a text costs a call into the
// system; but the widths of these characters simply add up (the system's
// measuring does not kern), which is checked pair by pair before each
// fitting, so such a text is summed character by character instead.
class PlainWidths {
public:
    explicit PlainWidths(const MeasuringSurface& surface) {
        for (int ch = 32; ch < 127; ++ch) {
            const wchar_t c = static_cast<wchar_t>(ch);
            advance_[static_cast<std::size_t>(ch)] = surface.width(std::wstring_view(&c, 1));
        }
        for (int a = 32; a < 127; ++a) {
            for (int b = 32; b < 127; ++b) {
                const wchar_t pair[2] = {static_cast<wchar_t>(a), static_cast<wchar_t>(b)};
                adds_[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
                    surface.width(std::wstring_view(pair, 2)) ==
                    advance_[static_cast<std::size_t>(a)] + advance_[static_cast<std::size_t>(b)];
            }
        }
    }

    // The width the system gives, or -1 when the text has to be measured.
    int width(std::string_view text) const {
        int total = 0;
        unsigned char previous = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto ch = static_cast<unsigned char>(text[i]);
            if (ch < 32 || ch >= 127 || (i > 0 && !adds_[previous][ch])) return -1;
            total += advance_[ch];
            previous = ch;
        }
        return total;
    }

private:
    std::array<int, 128> advance_{};
    std::array<std::array<bool, 128>, 128> adds_{};
};

}  // namespace

std::vector<int> widestTexts(const workflow::TargetRows& rows, HFONT font) {
    const std::size_t columns = rows.columnCount();
    std::vector<int> widest(columns, 0);
    const MeasuringSurface surface(font);
    const PlainWidths plain(surface);
    std::unordered_set<std::string_view> seen;
    for (std::size_t c = 0; c < columns; ++c) {
        seen.clear();
        for (std::size_t r = 0; r < rows.rowCount(); ++r) {
            const std::string_view text = rows.text(r, c);
            if (text.empty()) continue;
            if (const int w = plain.width(text); w >= 0) {
                widest[c] = std::max(widest[c], w);
                continue;
            }
            if (!seen.insert(text).second) continue;
            widest[c] = std::max(widest[c], surface.width(wide(text)));
        }
    }
    return widest;
}

}  // namespace arvelin::win
