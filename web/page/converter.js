// The page's side of the worker that converts: one request at a time goes
// to it, its replies come back as promises, and its progress reports to the
// request's listener. A worker that fails, or holds too much memory, is
// replaced; cancel() ends the worker at once, whatever it is doing.
//
//   const converter = createConverter(workerSource);
//   converter.ask({cmd, ...}, transfer, onProgress) -> Promise of the reply
//   converter.cancel()     the requests waiting reject with a Cancelled error
//   converter.replace()    the next request starts a fresh worker
(function (root) {
    'use strict';

    class Cancelled extends Error {}

    function createConverter(workerSource) {
        const workerUrl = URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
        let worker = null;
        const pending = new Map();
        let nextId = 1;

        function start() {
            const w = new Worker(workerUrl);
            w.onmessage = (event) => {
                const reply = event.data;
                const waiting = pending.get(reply.id);
                if (!waiting) return;
                if (reply.progress !== undefined) {
                    if (waiting.onProgress) waiting.onProgress(reply.progress);
                    return;
                }
                pending.delete(reply.id);
                if (reply.fatal || reply.crash) {
                    replace();
                    waiting.reject(new Error(reply.fatal || reply.crash));
                } else {
                    waiting.resolve(reply);
                }
            };
            w.onerror = (event) => {
                event.preventDefault();
                fail(w, new Error(event.message || 'the converter stopped'));
            };
            w.onmessageerror = () => fail(w, new Error('the converter sent what cannot be read'));
            worker = w;
        }

        function replace() {
            if (worker) worker.terminate();
            worker = null;
        }

        function fail(w, error) {
            if (w !== worker) return;
            replace();
            for (const waiting of pending.values()) waiting.reject(error);
            pending.clear();
        }

        function ask(message, transfer, onProgress) {
            if (!worker) start();
            const id = nextId++;
            return new Promise((resolve, reject) => {
                pending.set(id, { resolve, reject, onProgress });
                worker.postMessage({ ...message, id }, transfer);
            });
        }

        function cancel() {
            if (worker) fail(worker, new Cancelled('cancelled'));
        }

        return { ask, cancel, replace };
    }

    root.VokConverter = { createConverter, Cancelled };
})(typeof self !== 'undefined' ? self : globalThis);
