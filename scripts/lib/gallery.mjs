// The index.html that shows a folder of screenshots side by side, each with its caption.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';

// `shots`: [{ file, caption, width }] with the width (CSS pixels) each picture is shown at.
export function writeGallery(folder, title, shots) {
  const figures = shots.map(({ file, caption, width }) => `<figure><img src="${file}" alt="${caption}" width="${width}"><figcaption>${caption}</figcaption></figure>`);
  return writeFile(path.join(folder, 'index.html'), `<!doctype html><meta charset="utf-8"><title>${title}</title>
<style>body{font:13px sans-serif;background:#e9e4da;margin:16px;display:flex;flex-wrap:wrap;gap:12px;align-items:flex-start}
figure{margin:0;background:#fff;padding:6px}img{display:block}figcaption{padding:4px 2px;color:#444}</style>
${figures.join('\n')}
`);
}
