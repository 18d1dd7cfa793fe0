// What the tool does first, as a program of its own: it finds "Quelmara.dsn"
// in its own folder, connects, reads the first key list and writes it to
// "keys.txt" in that folder, one key a line. The session tests copy it into a
// folder named beyond the ANSI code page and run it there. The session gets
// the path as the system tells it, under Wine too ("Z:\tmp\..."), a
// spelling the host's driver manager there cannot open by itself.
#include "db/session.h"
#include "db/value_reader.h"
#include "files/atomic_file.h"

#include <cstdio>
#include <exception>
#include <string>

int main() {
    try {
        const std::string dsn = arvelin::db::defaultDsnPath();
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
