#include "workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch.h"
#include "console.h"
#include "names.h"
#include "os.h"
#include "run.h"
#include "vok/core.h"

// A match on its way: decided, converted or waiting for a worker, and not
// yet finished.
struct OnItsWay {
    MatchWork m;
    bool done = false;  // converted, or nothing to convert: ready to be finished
};

struct Conversions {
    explicit Conversions(Run &r) : run(r), deciding(r.os) {}
    Run &run;
    bool useOutDir = false;
    std::string outDir;
    size_t most = 0;  // matches on their way at most
    // What the run's thread says while it decides a match, kept with it.
    Console deciding;
    // The matches on their way, in match order; the run's thread alone
    // touches the deque.
    std::deque<std::unique_ptr<OnItsWay>> onItsWay;
    int converted = 0;
    bool clean = true;
    bool ended = false;  // a match ended the run

    // Shared with the workers, under `lock`: the matches waiting for one,
    // whether the workers are to stop, and each match's `done`.
    std::mutex lock;
    std::condition_variable toConvert, finishedOne;
    std::deque<OnItsWay *> waiting;
    size_t busy = 0;  // workers converting a match
    size_t idle = 0;  // workers waiting for one
    // What the run's thread waits for, so that a worker wakes it only then:
    // one match to be done, or every worker to be idle.
    const OnItsWay *awaited = nullptr;
    bool awaitingAll = false;
    bool stopping = false;
    Converter *own = nullptr;  // the run's thread's, for a match converted alone
    // The workers, started one at a time as the matches need them, up to
    // `mostWorkers`; the run's thread alone touches the two vectors.
    size_t mostWorkers = 0;
    std::vector<ConverterPtr> converters;
    std::vector<std::thread> workers;
};

namespace {

// How many matches wait for a worker before an idle one is woken.
constexpr size_t kWakeFor = 4;

void Work(Conversions &c, Converter &cs) {
    c.run.os.enterWorker(c.run.os.context);
    // A worker's console keeps every line of the file it converts.
    std::unique_ptr<Console> console(new Console(c.run.os));
    console->marks = c.run.console.marks;
    std::unique_lock<std::mutex> hold(c.lock);
    for (;;) {
        ++c.idle;
        c.toConvert.wait(hold, [&] { return c.stopping || !c.waiting.empty(); });
        --c.idle;
        if (c.stopping) return;
        OnItsWay *w = c.waiting.front();
        c.waiting.pop_front();
        ++c.busy;
        hold.unlock();
        console->kept = &w->m.lines;
        try {
            ConvertDecided(c.run.os, cs, *console, w->m);
        } catch (const std::bad_alloc &) {
            w->m.outOfMemory = true;
        }
        hold.lock();
        w->done = true;
        --c.busy;
        if (c.awaited == w || c.awaitingAll) c.finishedOne.notify_all();
    }
}

// The run ended at the match just finished: the matches after it are let
// go of, those being converted once they are done, and their outputs are
// discarded.
void EndRun(Conversions &c) {
    c.ended = true;
    {
        std::unique_lock<std::mutex> hold(c.lock);
        for (OnItsWay *w : c.waiting) w->done = true;
        c.waiting.clear();
        c.awaitingAll = true;
        c.finishedOne.wait(hold, [&] { return c.busy == 0; });
        c.awaitingAll = false;
    }
    for (std::unique_ptr<OnItsWay> &w : c.onItsWay) DiscardMatch(c.run.os, w->m);
    c.onItsWay.clear();
}

// The first match on its way would end the run for want of room on the
// disk, open files or memory, which the matches after it may hold: they
// are stopped and their outputs discarded, the first is converted again
// alone, and then they are converted again. A file that ends the run
// alone so ends it where one file at a time would, and the others go on.
void ConvertAlone(Conversions &c, OnItsWay &first) {
    {
        std::unique_lock<std::mutex> hold(c.lock);
        c.waiting.clear();
        c.awaitingAll = true;
        c.finishedOne.wait(hold, [&] { return c.busy == 0; });
        c.awaitingAll = false;
    }
    std::vector<OnItsWay *> again;
    for (size_t i = 1; i < c.onItsWay.size(); ++i) {
        OnItsWay &w = *c.onItsWay[i];
        if (ConvertAgain(c.run.os, w.m)) {
            w.done = false;
            again.push_back(&w);
        }
    }
    // This may come while a match is being decided, whose lines the
    // console keeps meanwhile.
    std::vector<ConsoleLine> *deciding = c.deciding.kept;
    if (ConvertAgain(c.run.os, first.m)) {
        c.deciding.kept = &first.m.lines;
        try {
            ConvertDecided(c.run.os, *c.own, c.deciding, first.m);
        } catch (const std::bad_alloc &) {
            first.m.outOfMemory = true;
        }
    }
    c.deciding.kept = deciding;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        for (OnItsWay *w : again) c.waiting.push_back(w);
    }
    c.toConvert.notify_all();
}

// Finishes the first match on its way, once it is done when `wait` is set,
// else only if it is. False when there was none to finish.
bool FinishFirst(Conversions &c, bool wait) {
    if (c.ended || c.onItsWay.empty()) return false;
    OnItsWay &first = *c.onItsWay.front();
    {
        std::unique_lock<std::mutex> hold(c.lock);
        if (!first.done && !wait) return false;
        if (!c.waiting.empty() && c.idle > 0) c.toConvert.notify_all();
        c.awaited = &first;
        c.finishedOne.wait(hold, [&] { return first.done; });
        c.awaited = nullptr;
    }
    if (c.onItsWay.size() > 1 && EndsRunForWant(first.m)) ConvertAlone(c, first);
    std::unique_ptr<OnItsWay> w = std::move(c.onItsWay.front());
    c.onItsWay.pop_front();
    FileOutcome outcome;
    try {
        outcome = FinishMatch(c.run, *c.own, w->m);
    } catch (...) {
        DiscardMatch(c.run.os, w->m);
        throw;
    }
    if (!CountOutcome(outcome, c.converted, c.clean)) EndRun(c);
    return true;
}

// Starts one more worker with a Converter of its own. False when the
// system gives no thread or no memory for it.
bool AddWorker(Conversions &c) {
    try {
        c.converters.push_back(NewConverter());
        Converter &mine = *c.converters.back();
        c.workers.emplace_back([&c, &mine] { Work(c, mine); });
        return true;
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    // Its Converter goes, if it was made; the workers started stay.
    if (c.converters.size() > c.workers.size()) c.converters.pop_back();
    c.mostWorkers = c.workers.size();
    return false;
}

bool FinishAll(void *context) {
    Conversions &c = *static_cast<Conversions *>(context);
    bool any = false;
    while (FinishFirst(c, true)) any = true;
    return any;
}

}  // namespace

void ConversionsEnd::operator()(Conversions *c) const {
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->stopping = true;
        for (OnItsWay *w : c->waiting) w->done = true;
        c->waiting.clear();
    }
    c->toConvert.notify_all();
    for (std::thread &t : c->workers) t.join();
    for (std::unique_ptr<OnItsWay> &w : c->onItsWay) DiscardMatch(c->run.os, w->m);
    c->run.names.beforeListing = nullptr;
    delete c;
}

ConversionsPtr StartConversions(Run &run, Converter &cs, unsigned jobs, bool useOutDir,
                                const std::string &outDir) {
    ConversionsPtr c(new Conversions(run));
    c->own = &cs;
    c->useOutDir = useOutDir;
    c->outDir = outDir;
    c->deciding.marks = run.console.marks;
    // Each worker converts one file while several more wait to be finished
    // or converted: the run's thread then wakes once for many files.
    const size_t allowed = run.os.outputsAtOnce(run.os.context);
    c->most = std::min<size_t>(8 * size_t{jobs} + 16, allowed);
    c->mostWorkers = std::min<size_t>(jobs, c->most);
    // A directory is listed once the outputs before are in place.
    run.names.beforeListing = [](void *context) { FinishAll(context); };
    run.names.listingContext = c.get();
    // One worker now, the others as matches wait for one (ConvertInTurn):
    // a run of one file starts one thread. A system that gives no more
    // threads (for want of memory, say) leaves the run with those it gave;
    // with none, the run converts one file at a time itself.
    if (!AddWorker(*c)) c.reset();
    return c;
}

FileOutcome ConvertInTurn(Conversions &c, const std::string &dir, const std::string &entry, bool exact,
                          bool regular) {
    while (FinishFirst(c, c.onItsWay.size() >= c.most)) {
    }
    if (c.ended) return FileOutcome::Fatal;
    std::unique_ptr<OnItsWay> w(new OnItsWay);
    const MatchSeen seen{regular};
    c.deciding.kept = &w->m.lines;
    const bool convert =
        DecideMatch(c.run, c.deciding, w->m, dir, entry, exact, c.useOutDir, c.outDir, Waiting{FinishAll, &c},
                    &seen);
    c.deciding.kept = nullptr;
    if (c.ended) {
        DiscardMatch(c.run.os, w->m);
        return FileOutcome::Fatal;
    }
    const bool fatal = !convert && w->m.outcome == FileOutcome::Fatal;
    OnItsWay *handed = w.get();
    c.onItsWay.push_back(std::move(w));
    bool wake = false, grow = false;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (convert)
            c.waiting.push_back(handed);
        else
            handed->done = true;
        // Idle workers are woken for several matches at once: a wake costs
        // the run's thread about as much as a small file. With none idle,
        // one more is started while the run may have more.
        wake = convert && c.idle > 0 && c.waiting.size() >= kWakeFor;
        grow = convert && c.idle == 0 && c.workers.size() < c.mostWorkers;
    }
    if (wake) c.toConvert.notify_one();
    if (grow) AddWorker(c);
    // A match that ends the run as it is decided ends it now.
    if (fatal) FinishAll(&c);
    while (FinishFirst(c, false)) {
    }
    return c.ended ? FileOutcome::Fatal : FileOutcome::Repeated;
}

bool FinishEarlier(Conversions &c) {
    FinishAll(&c);
    return !c.ended;
}

bool EndConversions(Conversions &c, int &converted, bool &clean) {
    FinishAll(&c);
    converted += c.converted;
    clean = clean && c.clean;
    return !c.ended;
}
