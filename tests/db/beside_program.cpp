// What the tool does first, as a program of its own: it finds "Quelmara.dsn"
// in its own folder, connects, reads the first key list and writes it to
// "keys.txt" in that folder, one key a line. The session tests copy it into a
// folder named beyond the ANSI code page and run it there.
#include "db/session.h"
#include "db/value_reader.h"
#include "files/atomic_file.h"

#include <cstdio>
#include <exception>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The path as the host's driver manager is to read it. Under Wine that is
// the host's spelling: ODBC calls go on to the host's unixODBC, which cannot
// read "Z:\tmp\...", while Wine maps Z: to the host's root. On Windows and
// elsewhere the path as it is.
std::string forTheDriverManager(std::string path) {
#ifdef _WIN32
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine && path.rfind("Z:\\", 0) == 0) {
        path.erase(0, 2);
        for (char& c : path)
            if (c == '\\') c = '/';
    }
#endif
    return path;
}

}  // namespace

int main() {
    try {
        const std::string dsn = forTheDriverManager(arvelin::db::defaultDsnPath());
        arvelin::db::Session session(dsn);
        if (!session.DBexists()) {
            std::fprintf(stderr, "%s\n", session.lastError() ? session.lastError()->detail().c_str() : "no keys");
            return 2;
        }
        session.OpenChannel(arvelin::db::ChannelId::FirstKeys,
                            "SELECT VKONT FROM EVERFKKVKPBUT000_GROUP_VKONTO ORDER BY VKONT");
        arvelin::db::ValueReader reader(session.channel(arvelin::db::ChannelId::FirstKeys).statement());
        std::string keys;
        while (reader.next()) {
            reader.append(0, keys);
            keys += '\n';
        }
        const std::string folder = dsn.substr(0, dsn.size() - std::string("Quelmara.dsn").size());
        arvelin::files::AtomicFile out(folder + "keys.txt");
        out.write(keys);
        out.commit();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
