// What became of each file, in the words of the page's summary, told from
// the converter's outcome and its numbers (the places of damage and the
// passes that stopped there, the banks mended or lost), never from the
// words of its messages.
//
//   kindOf(entry)      -> one of KINDS, from entry.result or entry.failure
//   summary(entries)   -> "3 files: 1 converted, 2 damaged (...)."
(function (root) {
    'use strict';

    // Of each group, the kinds in the order the summary names them, with
    // the words for one kind alone and for a count among others.
    const KINDS = {
        converted: { group: 'converted' },
        empty: { group: 'damaged', alone: (n) => 'no block could be read: ' + (n === 1 ? 'an empty song' : 'empty songs') + ' written', among: 'with no block that could be read' },
        cut: { group: 'damaged', alone: () => 'converted up to the damage', among: 'converted up to the damage' },
        partial: { group: 'damaged', alone: () => 'part of the song lost after the damage', among: 'with part of the song lost after the damage' },
        'banks-lost': { group: 'damaged', alone: () => 'sysex banks lost for want of memory', among: 'with sysex banks lost for want of memory' },
        mended: { group: 'damaged', alone: () => 'sysex banks mended', among: 'with sysex banks mended' },
        'not-work': { group: 'failed', alone: (n) => (n === 1 ? 'not a work file' : 'not work files'), among: 'not a work file' },
        'too-large': { group: 'failed', alone: () => 'the output too large', among: 'with the output too large' },
        'no-memory': { group: 'failed', alone: () => 'out of memory', among: 'out of memory' },
        stopped: { group: 'failed', alone: () => 'the converter stopped', among: 'on which the converter stopped' },
        unreadable: { group: 'failed', alone: (n) => (n === 1 ? 'the file could not be read' : 'the files could not be read'), among: 'that could not be read' },
    };

    function kindOf(entry) {
        if (entry.failure) return entry.failure;
        const r = entry.result;
        if (!r) return null;
        if (r.outcome === 'converted') return 'converted';
        if (r.outcome !== 'damaged') return r.outcome in KINDS ? r.outcome : 'stopped';
        const places = r.places || [];
        if (r.nothing) return 'empty';
        if (places.some((p) => p.all)) return 'cut';
        if (places.length > 0) return 'partial';
        if (r.banksLost > 0) return 'banks-lost';
        return 'mended';
    }

    function details(counts, group) {
        const kinds = Object.keys(KINDS).filter((k) => KINDS[k].group === group && counts[k]);
        if (kinds.length === 0 || group === 'converted') return '';
        if (kinds.length === 1) return ' (' + KINDS[kinds[0]].alone(counts[kinds[0]]) + ')';
        return ' (' + kinds.map((k) => counts[k] + ' ' + KINDS[k].among).join(', ') + ')';
    }

    function summary(entries) {
        const counts = {};
        const groups = { converted: 0, damaged: 0, failed: 0 };
        let files = 0;
        for (const e of entries) {
            const kind = kindOf(e);
            if (!kind) continue;
            ++files;
            counts[kind] = (counts[kind] || 0) + 1;
            ++groups[KINDS[kind].group];
        }
        if (files === 0) return '';
        const parts = [];
        if (groups.converted) parts.push(groups.converted + ' converted');
        if (groups.damaged) parts.push(groups.damaged + ' damaged' + details(counts, 'damaged'));
        if (groups.failed) parts.push(groups.failed + ' not converted' + details(counts, 'failed'));
        return (files === 1 ? '1 file' : files + ' files') + ': ' + parts.join(', ') + '.';
    }

    const api = { kindOf, summary, KINDS };
    root.VokSummary = api;
    if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof self !== 'undefined' ? self : globalThis);
