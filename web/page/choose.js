// Choosing and dropping files: the buttons that open the file inputs, a
// folder's work files taken in the order of their paths, and files and
// folders dropped anywhere on the page.
//
//   VokChoose.attach({add, say})
//
// add([{file, path}]) gets the files chosen or dropped, each with its path
// (in a folder, from the folder on); say(text) tells the user what cannot
// be taken.
(function (root) {
    'use strict';

    const isWorkName = (name) => /\.wrk$/i.test(name);

    function attach({ add, say }) {
        const $ = (id) => document.getElementById(id);
        const filesInput = $('files');
        const folderInput = $('folder');
        $('choose-files').addEventListener('click', () => filesInput.click());
        $('choose-folder').addEventListener('click', () => folderInput.click());

        filesInput.addEventListener('change', () => {
            add([...filesInput.files].map((file) => ({ file, path: file.name })));
            filesInput.value = '';
        });

        // Of a folder only the work files are taken, hidden ones left out, in
        // the order of their paths.
        function fromFolder(files) {
            const taken = files.filter((f) => isWorkName(f.path) && !f.path.split('/').some((p) => p.startsWith('.')));
            taken.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
            if (files.length > 0 && taken.length === 0) say('There are no work files (.wrk) in that folder.');
            return taken;
        }

        folderInput.addEventListener('change', () => {
            const files = [...folderInput.files].map((file) => ({ file, path: file.webkitRelativePath || file.name }));
            add(fromFolder(files));
            folderInput.value = '';
        });

        function readAllEntries(reader) {
            return new Promise((resolve, reject) => {
                const all = [];
                const more = () => reader.readEntries((batchOf) => {
                    if (batchOf.length === 0) {
                        resolve(all);
                    } else {
                        all.push(...batchOf);
                        more();
                    }
                }, reject);
                more();
            });
        }

        async function walk(entry, out) {
            if (entry.isFile) {
                const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
                out.push({ file, path: entry.fullPath.replace(/^\//, '') });
            } else if (entry.isDirectory) {
                for (const child of await readAllEntries(entry.createReader())) await walk(child, out);
            }
        }

        async function fromDrop(dataTransfer) {
            // Both lists must be taken before the drop event returns.
            const items = [...dataTransfer.items].filter((i) => i.kind === 'file');
            const fsEntries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
            const files = [...dataTransfer.files];
            if (fsEntries.length === 0 || !fsEntries.every(Boolean)) {
                return files.map((file) => ({ file, path: file.name }));
            }
            const chosen = [];
            for (const entry of fsEntries) {
                if (entry.isFile) {
                    await walk(entry, chosen);
                } else {
                    const inFolder = [];
                    await walk(entry, inFolder);
                    chosen.push(...fromFolder(inFolder));
                }
            }
            return chosen;
        }

        let dragDepth = 0;
        document.addEventListener('dragenter', (e) => {
            e.preventDefault();
            ++dragDepth;
            document.body.classList.add('dragging');
        });
        document.addEventListener('dragleave', () => {
            dragDepth = Math.max(0, dragDepth - 1);
            if (dragDepth === 0) document.body.classList.remove('dragging');
        });
        document.addEventListener('dragover', (e) => {
            e.preventDefault();
            if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
        });
        document.addEventListener('drop', async (e) => {
            e.preventDefault();
            dragDepth = 0;
            document.body.classList.remove('dragging');
            if (!e.dataTransfer) return;
            try {
                add(await fromDrop(e.dataTransfer));
            } catch (err) {
                say('The dropped files cannot be read: ' + err.message);
            }
        });
    }

    root.VokChoose = { attach };
})(typeof self !== 'undefined' ? self : globalThis);
