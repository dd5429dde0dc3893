// Saving files through the browser's downloads. A browser takes only so
// many downloads in a row (Chromium about ten a second, and drops the rest
// without a word), so the page hands them on one at a time, a little apart,
// and says so when several wait.
//
//   const saver = createSaver(onWaiting);
//   saver.save(parts, name, type)   the parts of a Blob, saved as `name`
//
// onWaiting(n) hears how many downloads wait, whenever that changes, down
// to 0 when the last has started.
(function (root) {
    'use strict';

    const APART_MS = 150;

    function createSaver(onWaiting) {
        const waiting = [];
        let last = -Infinity;
        let timer = 0;

        function saveNow({ parts, name, type }) {
            const url = URL.createObjectURL(new Blob(parts, { type }));
            const a = document.createElement('a');
            a.href = url;
            a.download = name;
            document.body.append(a);
            a.click();
            a.remove();
            setTimeout(() => URL.revokeObjectURL(url), 60000);
            last = performance.now();
        }

        function tell() {
            if (onWaiting) onWaiting(waiting.length);
        }

        function next() {
            timer = 0;
            if (waiting.length === 0) return;
            const wait = last + APART_MS - performance.now();
            if (wait > 0) {
                timer = setTimeout(next, wait);
                return;
            }
            saveNow(waiting.shift());
            if (waiting.length > 0) timer = setTimeout(next, APART_MS);
            tell();
        }

        function save(parts, name, type) {
            waiting.push({ parts, name, type });
            if (!timer) next();
            else tell();
        }

        return { save };
    }

    root.VokDownloads = { createSaver };
})(typeof self !== 'undefined' ? self : globalThis);
