// arvelin-demo: makes a demo database and the "Quelmara.dsn" file data source
// that points the tool at it. Existing files are kept: a database is replaced
// only with --force, an existing Quelmara.dsn never.
#include "tools/demo_db.h"
#include "tools/dsn_file.h"

#include <chrono>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;
using arvelin::tools::DemoOptions;

namespace {

constexpr const char* kDsnName = "Quelmara.dsn";

void usage(std::ostream& out) {
    out << "usage: arvelin-demo --dir DIR [--db NAME] [--first N] [--second N] [--missing SHARE]\n"
           "                    [--seed S] [--keys-only] [--force]\n"
           "  --dir DIR        folder for the database and " << kDsnName << " (created if missing)\n"
           "  --db NAME        database file name (default arvelin-demo.sqlite)\n"
           "  --first N        regular keys in list 1 (default 100000)\n"
           "  --second N       regular keys in list 2 (default about 1.5 times --first)\n"
           "  --missing SHARE  share of list-1 keys left out of list 2 (default 0.01)\n"
           "  --seed S         seed; the same seed gives the same database\n"
           "  --keys-only      EVERFKKVKPBUT000 holds VKONTO only, one row per key\n"
           "  --force          replace an existing database file\n"
           "An existing " << kDsnName << " is never replaced.\n";
}

// Thrown for a bad command line. It does not derive from std::exception, so main can tell it
// apart: it prints the usage and returns 2, where other errors return 1.
struct UsageError {
    std::string message;
};

// The whole text must be used up: "12x" stops at the x and is refused, as are values out of range
// for T. A "-5" passes for a signed type and "nan" for a double, so the caller still checks
// ranges.
template <typename T>
T number(std::string_view option, std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw UsageError{std::string(option) + " expects a number, not '" + std::string(text) + "'"};
    return value;
}

// Reads the Database= line of a file data source, if any.
std::optional<std::string> dsnDatabase(const fs::path& dsn) {
    // A file that cannot be opened yields no lines and so ends in an empty result, like a file
    // without the entry.
    std::ifstream in(dsn);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a Windows line ending in place, and it would
        // become part of the path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Matches only at the start of the line and in this exact case; 9 is the length of
        // "Database=".
        if (line.rfind("Database=", 0) == 0) return line.substr(9);
    }
    return std::nullopt;
}

std::string withThousands(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits still to come is a multiple of three. For
        // 1234567 that is before the 2 (six left) and before the 5 (three left): 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

// Parses and checks all arguments before touching the disk, then handles the database and the data
// source separately, so a kept database can still get a new data source file. Returns the exit
// code.
int run(int argc, char** argv) {
    std::optional<fs::path> dir;
    std::string dbName = "arvelin-demo.sqlite";
    DemoOptions options;
    bool force = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves the loop's own index forward, so the loop does not read the value as an option.
        // The next argument is taken as it is, even if it begins with dashes.
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            // Returns at once, so help works without --dir.
            usage(std::cout);
            return 0;
        } else if (arg == "--dir") {
            dir = fs::path(value());
        } else if (arg == "--db") {
            dbName = value();
        } else if (arg == "--first") {
            options.firstKeys = number<std::int64_t>(arg, value());
        } else if (arg == "--second") {
            options.secondKeys = number<std::int64_t>(arg, value());
        } else if (arg == "--missing") {
            options.missingShare = number<double>(arg, value());
        } else if (arg == "--seed") {
            options.seed = number<std::uint64_t>(arg, value());
        } else if (arg == "--keys-only") {
            options.targetTable = false;
        } else if (arg == "--force") {
            force = true;
        } else {
            throw UsageError{"unknown argument '" + std::string(arg) + "'"};
        }
    }
    if (!dir) throw UsageError{"--dir is required"};
    if (dir->empty()) throw UsageError{"--dir must not be empty"};
    // A name with a folder in it would put the database outside --dir, away from the data source
    // file.
    if (dbName.empty() || dbName == "." || dbName == ".." || fs::path(dbName).has_parent_path())
        throw UsageError{"--db expects a plain file name, not '" + dbName + "'"};
    // The generator checks these ranges as well, but testing here reports them as usage errors
    // before a folder is created.
    if (options.firstKeys < 0 || options.secondKeys < 0) throw UsageError{"key counts must not be negative"};
    if (!(options.missingShare >= 0.0 && options.missingShare <= 1.0))
        throw UsageError{"--missing expects a share between 0 and 1"};

    std::error_code ec;
    // An already existing folder is not an error here.
    fs::create_directories(*dir, ec);
    if (ec) {
        std::cerr << "arvelin-demo: cannot create folder " << *dir << ": " << ec.message() << "\n";
        return 1;
    }
    const fs::path dbFile = *dir / dbName;
    const fs::path dsnFile = *dir / kDsnName;

    // When the database is kept, the key counts, seed and share given on the command line have no
    // effect.
    if (fs::exists(dbFile) && !force) {
        std::cout << "kept existing database " << dbFile.string() << " (--force replaces it)\n";
    } else {
        // endl flushes, so the line is visible while the database is being made.
        std::cout << "making " << dbFile.string() << (options.targetTable ? "" : " (keys only)") << " ..." << std::endl;
        const auto start = std::chrono::steady_clock::now();
        const auto summary = arvelin::tools::generateDemoDatabase(dbFile, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.2f", seconds);
        std::cout << "made " << dbFile.string() << " in " << took << " s, "
                  << withThousands(static_cast<std::int64_t>(fs::file_size(dbFile))) << " bytes, seed " << options.seed
                  << "\n"
                  << "  EVERFKKVKPBUT000_GROUP_VKONTO: " << withThousands(summary.firstRows) << " rows\n"
                  << "  ERDK_VAL_VKONT_GROUP_VKONT:    " << withThousands(summary.secondRows) << " rows\n"
                  << "  list-1 keys missing from list 2: " << withThousands(summary.firstKeysMissingFromSecond) << "\n";
    }

    if (fs::exists(dsnFile)) {
        std::cout << "kept existing " << dsnFile.string() << "\n";
        const auto database = dsnDatabase(dsnFile);
        // The paths are compared as text, without resolving links, so another spelling of the same
        // file also brings up the note. It is only a hint and leaves the exit code at 0.
        if (database && fs::path(*database) != fs::absolute(dbFile))
            std::cout << "  note: it points to " << *database << ", not to " << fs::absolute(dbFile).string() << "\n";
    } else {
        arvelin::tools::writeSqliteDsn(dsnFile, dbFile);
        std::cout << "made " << dsnFile.string() << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "arvelin-demo: " << e.message << "\n";
        usage(std::cerr);
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "arvelin-demo: " << e.what() << "\n";
        return 1;
    }
}
