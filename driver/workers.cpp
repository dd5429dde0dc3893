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
    bool stopping = false;
    std::vector<ConverterPtr> converters;
    std::vector<std::thread> workers;
};

namespace {

void Work(Conversions &c, Converter &cs) {
    c.run.os.enterWorker(c.run.os.context);
    // A worker's console keeps every line of the file it converts.
    std::unique_ptr<Console> console(new Console(c.run.os));
    console->marks = c.run.console.marks;
    std::unique_lock<std::mutex> hold(c.lock);
    for (;;) {
        c.toConvert.wait(hold, [&] { return c.stopping || !c.waiting.empty(); });
        if (c.stopping) return;
        OnItsWay *w = c.waiting.front();
        c.waiting.pop_front();
        hold.unlock();
        console->kept = &w->m.lines;
        try {
            ConvertDecided(c.run.os, cs, *console, w->m);
        } catch (const std::bad_alloc &) {
            w->m.outOfMemory = true;
        }
        hold.lock();
        w->done = true;
        c.finishedOne.notify_all();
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
        c.finishedOne.wait(hold, [&] {
            return std::all_of(c.onItsWay.begin(), c.onItsWay.end(),
                               [](const std::unique_ptr<OnItsWay> &w) { return w->done; });
        });
    }
    for (std::unique_ptr<OnItsWay> &w : c.onItsWay) DiscardMatch(c.run.os, w->m);
    c.onItsWay.clear();
}

// Finishes the first match on its way, once it is done when `wait` is set,
// else only if it is. False when there was none to finish.
bool FinishFirst(Conversions &c, bool wait) {
    if (c.ended || c.onItsWay.empty()) return false;
    OnItsWay &first = *c.onItsWay.front();
    {
        std::unique_lock<std::mutex> hold(c.lock);
        if (!first.done && !wait) return false;
        c.finishedOne.wait(hold, [&] { return first.done; });
    }
    std::unique_ptr<OnItsWay> w = std::move(c.onItsWay.front());
    c.onItsWay.pop_front();
    FileOutcome outcome;
    try {
        outcome = FinishMatch(c.run, w->m);
    } catch (...) {
        DiscardMatch(c.run.os, w->m);
        throw;
    }
    if (!CountOutcome(outcome, c.converted, c.clean)) EndRun(c);
    return true;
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

ConversionsPtr StartConversions(Run &run, unsigned jobs, bool useOutDir, const std::string &outDir) {
    ConversionsPtr c(new Conversions(run));
    c->useOutDir = useOutDir;
    c->outDir = outDir;
    c->deciding.marks = run.console.marks;
    // Each worker converts one file while as many again wait to be
    // finished, and a few more are decided ahead.
    const size_t allowed = run.os.outputsAtOnce(run.os.context);
    c->most = std::min<size_t>(2 * size_t{jobs} + 4, allowed);
    const size_t workers = std::min<size_t>(jobs, c->most);
    for (size_t i = 0; i < workers; ++i) c->converters.push_back(NewConverter());
    // A directory is listed once the outputs before are in place.
    run.names.beforeListing = [](void *context) { FinishAll(context); };
    run.names.listingContext = c.get();
    // A system that gives no more threads (for want of memory, say) leaves
    // the run with those it gave; with none, the run converts one file at
    // a time itself.
    for (size_t i = 0; i < workers; ++i) {
        Converter &cs = *c->converters[i];
        Conversions &self = *c;
        try {
            c->workers.emplace_back([&self, &cs] { Work(self, cs); });
        } catch (const std::system_error &) {
            break;
        }
    }
    if (c->workers.empty()) c.reset();
    return c;
}

FileOutcome ConvertInTurn(Conversions &c, const std::string &dir, const std::string &entry, bool exact) {
    while (FinishFirst(c, c.onItsWay.size() >= c.most)) {
    }
    if (c.ended) return FileOutcome::Fatal;
    std::unique_ptr<OnItsWay> w(new OnItsWay);
    c.deciding.kept = &w->m.lines;
    const bool convert =
        DecideMatch(c.run, c.deciding, w->m, dir, entry, exact, c.useOutDir, c.outDir, Waiting{FinishAll, &c});
    c.deciding.kept = nullptr;
    if (c.ended) {
        DiscardMatch(c.run.os, w->m);
        return FileOutcome::Fatal;
    }
    const bool fatal = !convert && w->m.outcome == FileOutcome::Fatal;
    OnItsWay *handed = w.get();
    c.onItsWay.push_back(std::move(w));
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (convert)
            c.waiting.push_back(handed);
        else
            handed->done = true;
    }
    if (convert) c.toConvert.notify_one();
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
