// How long the windows could not answer the user while they waited: the real
// main window and target data window on the offscreen platform, over a demo
// database, driven phase by phase as a user clicks:
//
//   start-up      the window is made and shown, until "Data were initialized!"
//                 (its stalls count from the moment the window is shown)
//   Check         the click, until the handler has returned (the message
//                 "Data successfully analized!" and the run files included)
//   Target        the click answered Yes, until the target data window shows
//                 its rows with fitted columns and "TXT-Transfer" enabled
//   TXT-Transfer  the export's click, until its handler has returned
//   Close         the target window's "Close", until "Target" has returned
//   Down          the click, until its handler has returned
//
// A probe thread posts an event to the user-interface thread every 5 ms; the
// delay until the event is delivered is how long the event loop could not
// answer at that moment. Per phase: the longest delay and the 99th percentile
// of the delays. Every repeat runs in a child process of its own; the summary
// gives the median and the spread (lowest .. highest) over the repeats.
// Messages are answered with OK and questions with Yes at once, through the
// windows' prompt interface. Stalls over 100 ms (ARVELIN_STALL_MS) are listed
// one by one with their place in the phase.
//
//   bench_window_latency [FIRST [SECOND [DIR [REPEATS [DIFFERENCES]]]]]
//
// Defaults: 10,000,000 and 15,000,000 keys, DIR /tmp/arvelin-bench-latency,
// 3 repeats, about 1,000,000 keys of the first list missing from the second.
// The database is made once per size under DIR and kept for later runs.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "child_process.h"
#include "tools/demo_db.h"
#include "tools/dsn_file.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace arvelin;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const QEvent::Type kProbeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct ProbeEvent : QEvent {
    explicit ProbeEvent(Clock::time_point at) : QEvent(kProbeEvent), posted(at) {}
    Clock::time_point posted;
};

struct Sample {
    Clock::time_point posted, delivered;
};

// Lives on the user-interface thread; a thread of its own posts to it.
class Probe : public QObject {
public:
    Probe() {
        samples_.reserve(1 << 20);
        poster_ = std::thread([this] {
            while (!stop_.load()) {
                QCoreApplication::postEvent(this, new ProbeEvent(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~Probe() override {
        stop_ = true;
        poster_.join();
    }
    const std::vector<Sample>& samples() const { return samples_; }

protected:
    bool event(QEvent* e) override {
        if (e->type() != kProbeEvent) return QObject::event(e);
        samples_.push_back({static_cast<ProbeEvent*>(e)->posted, Clock::now()});
        return true;
    }

private:
    std::vector<Sample> samples_;
    std::atomic<bool> stop_{false};
    std::thread poster_;
};

class BenchPrompts : public app::Prompts {
public:
    void message(const QString& text, const QString& detail) override {
        const std::string t = text.toStdString();
        if (!detail.isEmpty()) std::fprintf(stderr, "message: %s (%s)\n", t.c_str(), detail.toUtf8().constData());
        shown.push_back({t, Clock::now()});
        if (onMessage) onMessage(t);
    }
    bool question(const QString&, const QString&) override { return true; }

    struct Shown {
        std::string text;
        Clock::time_point at;
    };
    std::vector<Shown> shown;
    std::function<void(const std::string&)> onMessage;
};

struct Phase {
    std::string name;
    Clock::time_point start, end;
    Clock::time_point probed;   // the stalls count from here (start-up: once the window is shown)
};

struct PhaseFigures {
    double wall = 0, longest = 0, p99 = 0;
    std::vector<std::pair<double, double>> stalls;   // (offset from the start, length) of the long stalls
};

// The delays of the events posted during the phase.
PhaseFigures figuresOf(const Phase& phase, const std::vector<Sample>& samples, double stallMs) {
    PhaseFigures f;
    f.wall = ms(phase.end - phase.start) / 1000.0;
    std::vector<double> delays;
    Clock::time_point stallEnd{};
    for (const Sample& s : samples) {
        if (s.posted < phase.probed || s.posted > phase.end) continue;
        const double d = ms(s.delivered - s.posted);
        delays.push_back(d);
        // The first event posted after the last stall ended opens a new one.
        if (s.posted >= stallEnd) {
            stallEnd = s.delivered;
            if (d > stallMs) f.stalls.emplace_back(ms(s.posted - phase.start), d);
        }
    }
    if (delays.empty()) return f;
    std::sort(delays.begin(), delays.end());
    f.longest = delays.back();
    f.p99 = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    return f;
}

// One user session through both windows, in the calling (child) process.
// Returns one line per phase: "name wall longest p99 [offset:length ...]".
std::string session(const fs::path& dsn, const fs::path& out, double stallMs) {
    int argc = 1;
    char name[] = "bench_window_latency";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Probe probe;
    BenchPrompts prompts;
    std::vector<Phase> phases;
    std::string failure;
    std::unique_ptr<app::TForm1> form;
    Clock::time_point mark;

    const auto begin = [&](const char* phase) {
        mark = Clock::now();
        phases.push_back({phase, mark, mark, mark});
    };
    const auto end = [&] { phases.back().end = Clock::now(); };

    // The target window: once it shows its rows, export and close it.
    class ExportWhenShown : public QObject {
    public:
        explicit ExportWhenShown(std::function<void()> onShown) : onShown_(std::move(onShown)) {}
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (e->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled() &&
                static_cast<QWidget*>(watched)->window()->isVisible())
                onShown_();
            return false;
        }

    private:
        std::function<void()> onShown_;
    };

    const auto down = [&] {
        // "Target" leaves "Down" disabled; a user would run Check again first.
        begin("Down");
        form->ButtonDown1Click();
        end();
        app.quit();
    };
    bool targetShown = false;
    ExportWhenShown watcher([&] {
        if (targetShown || phases.empty() || phases.back().name != "Target") return;
        targetShown = true;
        end();
        // Once the window's own start has returned to its event loop.
        QTimer::singleShot(0, [&] {
            app::TForm2* window = form->form2();
            begin("TXT-Transfer");
            window->ButtonExc1->click();
            end();
            begin("Close");
            window->ButtonClose->click();   // "Target" goes on once the window's loop has ended
        });
    });
    const auto target = [&] {
        form->form2()->ButtonExc1->installEventFilter(&watcher);
        begin("Target");
        form->ButtonSol1->click();
        if (!targetShown) {
            failure = "the target data window did not show rows";
        } else {
            end();   // of "Close"
        }
        QTimer::singleShot(0, down);
    };
    const auto check = [&] {
        begin("Check");
        form->ButtonCheck->click();
        end();
        if (!form->ButtonSol1->isEnabled()) {
            failure = "Check did not enable Target";
            app.quit();
            return;
        }
        QTimer::singleShot(0, target);
    };
    prompts.onMessage = [&](const std::string& text) {
        if (text == "Data were initialized!") {
            end();
            QTimer::singleShot(0, check);
        } else if (text.rfind("Database Access was not", 0) == 0 || text.rfind("One data table", 0) == 0) {
            failure = text;
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    };

    begin("start-up");
    form = std::make_unique<app::TForm1>(prompts, QString::fromStdString(out.string() + "/"), dsn.string());
    // Until it is shown the window has nothing to answer.
    phases.back().probed = Clock::now();
    form->show();
    app.exec();
    form.reset();

    std::ostringstream text;
    for (const auto& m : prompts.shown)
        if (m.text.rfind("Data", 0) != 0 && m.text.rfind("Database Access was successful", 0) != 0)
            text << "message " << m.text << "\n";
    if (!failure.empty()) return "FAILED: " + failure + "\n" + text.str();
    for (const Phase& phase : phases) {
        const PhaseFigures f = figuresOf(phase, probe.samples(), stallMs);
        text << phase.name << " " << f.wall << " " << f.longest << " " << f.p99;
        for (const auto& [offset, length] : f.stalls) text << " " << static_cast<long>(offset) << ":" << static_cast<long>(length);
        text << "\n";
    }
    return text.str();
}

std::string spread(std::vector<double> v, const char* format) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char buf[160];
    const std::string f = std::string(format) + " (" + format + " .. " + format + ")";
    std::snprintf(buf, sizeof buf, f.c_str(), v[v.size() / 2], v.front(), v.back());
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long first = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    const long long second = argc > 2 ? std::atoll(argv[2]) : 15'000'000;
    const fs::path dir = argc > 3 ? fs::path(argv[3]) : fs::path("/tmp/arvelin-bench-latency");
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const long long differences = argc > 5 ? std::atoll(argv[5]) : 1'000'000;
    if (first <= 0 || second <= 0 || differences < 0) {
        std::fprintf(stderr, "usage: bench_window_latency [FIRST [SECOND [DIR [REPEATS [DIFFERENCES]]]]]\n");
        return 2;
    }
    fs::create_directories(dir);
    // Stalls longer than this are listed one by one with their place in the phase.
    const double stallMs = qEnvironmentVariableIsEmpty("ARVELIN_STALL_MS") ? 100 : qEnvironmentVariableIntValue("ARVELIN_STALL_MS");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    const std::string size = std::to_string(first) + "-" + std::to_string(second) + "-" + std::to_string(differences);
    const fs::path dbFile = dir / ("latency-" + size + ".sqlite");
    if (!fs::exists(dbFile)) {
        // Made in a child: SQLite used here would be set up before the
        // measured children could tune it as the tool does.
        const auto start = Clock::now();
        const auto made = bench::runInChild([&] {
            tools::DemoOptions options;
            options.firstKeys = first;
            options.secondKeys = second;
            options.missingShare = std::min(1.0, static_cast<double>(differences) / static_cast<double>(first));
            const tools::DemoSummary s = tools::generateDemoDatabase(dbFile, options);
            return std::to_string(s.firstKeysMissingFromSecond) + " keys missing";
        });
        std::printf("made %s in %.0f s: %s%s\n", dbFile.c_str(), ms(Clock::now() - start) / 1000, made.text.c_str(),
                    made.ending.c_str());
    }
    const fs::path dsn = dir / ("latency-" + size + ".dsn");
    tools::writeSqliteDsn(dsn, dbFile);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    std::printf("window latency, %lld / %lld keys, about %lld missing, %d repeats (%s)\n", first, second, differences,
                repeats, dbFile.c_str());
    std::printf("per phase: seconds as the user waits | longest stall of the event loop | 99th percentile, ms\n");

    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> wall, longest, p99;
    for (int round = 1; round <= repeats; ++round) {
        const bench::ChildReport child = bench::runInChild([&] { return session(dsn, out, stallMs); });
        std::printf("round %d (peak %.0f MB)%s\n", round, child.peakKb / 1024.0,
                    child.ending.empty() ? "" : (" child " + child.ending).c_str());
        std::istringstream lines(child.text);
        for (std::string line; std::getline(lines, line, '|');) {
            if (line.empty()) continue;
            std::istringstream fields(line);
            std::string phase;
            double w = 0, l = 0, p = 0;
            if (line.rfind("FAILED", 0) == 0 || line.rfind("message", 0) == 0 || !(fields >> phase >> w >> l >> p)) {
                std::printf("  %s\n", line.c_str());
                continue;
            }
            std::string stalls, s;
            while (fields >> s) stalls += " " + s;
            std::printf("  %-13s %8.2f s | %6.0f | %6.0f%s%s\n", phase.c_str(), w, l, p,
                        stalls.empty() ? "" : "   long stalls (at ms:length ms):", stalls.c_str());
            if (!wall.count(phase)) order.push_back(phase);
            wall[phase].push_back(w);
            longest[phase].push_back(l);
            p99[phase].push_back(p);
        }
    }
    std::printf("\nsummary over %d repeats: median (lowest .. highest); the target is a longest stall <= 100 ms\n",
                repeats);
    std::printf("  %-13s %-28s %-28s %s\n", "phase", "wait, s", "longest stall, ms", "99th percentile, ms");
    for (const std::string& phase : order)
        std::printf("  %-13s %-28s %-28s %s\n", phase.c_str(), spread(wall[phase], "%.2f").c_str(),
                    spread(longest[phase], "%.0f").c_str(), spread(p99[phase], "%.0f").c_str());
    return 0;
}
