// A zip archive of files stored as they are (MIDI files hardly compress):
// for each file a local header and its bytes, then the central directory
// and its end record. Names are UTF-8 (flag bit 11); every number is
// little-endian.
//
//   makeZip([{name, data}], date) -> [Uint8Array, ...], the archive's parts
//
// An archive holds at most 65535 files and 4 GiB; makeZip throws a ZipError
// beyond that.
(function (root) {
    'use strict';

    class ZipError extends Error {}

    const CRC_TABLE = (() => {
        const table = new Uint32Array(256);
        for (let n = 0; n < 256; ++n) {
            let c = n;
            for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
            table[n] = c >>> 0;
        }
        return table;
    })();

    // CRC-32 of the zip format (polynomial EDB88320, reflected).
    function crc32(bytes) {
        let c = 0xffffffff;
        for (let i = 0; i < bytes.length; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    }

    // The date and time fields of MS-DOS, in local time, to two seconds.
    function dosDateTime(date) {
        const year = Math.min(2107, Math.max(1980, date.getFullYear()));
        return {
            time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
            day: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
        };
    }

    function record(size, fill) {
        const bytes = new Uint8Array(size);
        const view = new DataView(bytes.buffer);
        fill(view);
        return bytes;
    }

    function makeZip(files, date = new Date()) {
        if (files.length > 0xffff) throw new ZipError('a zip holds at most 65535 files');
        const { time, day } = dosDateTime(date);
        const encoder = new TextEncoder();
        const parts = [];
        const central = [];
        let offset = 0;
        for (const file of files) {
            const name = encoder.encode(file.name);
            const data = file.data;
            const crc = crc32(data);
            if (offset + 30 + name.length + data.length > 0xffffffff) {
                throw new ZipError('a zip holds at most 4 GiB');
            }
            // Version 1.0, UTF-8 names, stored, no extra field.
            const common = (v, at) => {
                v.setUint16(at, 10, true);
                v.setUint16(at + 2, 0x0800, true);
                v.setUint16(at + 4, 0, true);
                v.setUint16(at + 6, time, true);
                v.setUint16(at + 8, day, true);
                v.setUint32(at + 10, crc, true);
                v.setUint32(at + 14, data.length, true);
                v.setUint32(at + 18, data.length, true);
                v.setUint16(at + 22, name.length, true);
                v.setUint16(at + 24, 0, true);
            };
            parts.push(record(30, (v) => {
                v.setUint32(0, 0x04034b50, true);
                common(v, 4);
            }), name, data);
            central.push(record(46, (v) => {
                v.setUint32(0, 0x02014b50, true);
                v.setUint16(4, 20, true);  // made by: version 2.0
                common(v, 6);
                // comment length, disk, internal and external attributes: 0
                v.setUint32(42, offset, true);
            }), name);
            offset += 30 + name.length + data.length;
        }
        let size = 0;
        for (const c of central) size += c.length;
        if (offset + size > 0xffffffff) throw new ZipError('a zip holds at most 4 GiB');
        const end = record(22, (v) => {
            v.setUint32(0, 0x06054b50, true);
            v.setUint16(8, files.length, true);
            v.setUint16(10, files.length, true);
            v.setUint32(12, size, true);
            v.setUint32(16, offset, true);
        });
        return parts.concat(central, [end]);
    }

    const api = { makeZip, crc32, ZipError };
    root.VokZip = api;
    if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof self !== 'undefined' ? self : globalThis);
