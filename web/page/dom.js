// Small helpers of the page: making elements, and the words for sizes and
// counts.
(function (root) {
    'use strict';

    // el('p', {class: 'facts', text: '...'}, child...): attributes, but for
    // `text` (the text content) and `class`.
    function el(tag, attributes = {}, ...children) {
        const node = document.createElement(tag);
        for (const [key, value] of Object.entries(attributes)) {
            if (value === undefined || value === null || value === false) continue;
            if (key === 'text') node.textContent = value;
            else if (key === 'class') node.className = value;
            else node.setAttribute(key, value === true ? '' : value);
        }
        node.append(...children);
        return node;
    }

    // "1 track", "3 tracks", with thousands grouped.
    function count(n, one, many) {
        return n.toLocaleString('en-US') + ' ' + (n === 1 ? one : many);
    }

    // "850 bytes", "12.3 KB", "25.4 MB" (of 1024).
    function size(bytes) {
        if (bytes < 1024) return count(bytes, 'byte', 'bytes');
        if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
        return (bytes / (1024 * 1024)).toFixed(1) + ' MB';
    }

    root.VokDom = { el, count, size };
})(typeof self !== 'undefined' ? self : globalThis);
