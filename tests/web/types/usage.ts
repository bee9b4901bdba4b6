// A page's own TypeScript against quintar.d.ts, checked with tsc --strict: the byte fields are
// BlobParts as they stand, the error kinds and results are closed sets.
import {
  connect, health, QuintarError, type ClipboardFormatName, type OriginPendingEvent, type OriginState, type PenInitResult,
  type StateEvent,
} from './quintar.js';

const quintar = connect({ url: 'ws://127.0.0.1:6080', maxDelay: 2000, resumePens: true });
quintar.on('state', (e: StateEvent) => {
  if (e.state === 'closed' && e.error instanceof QuintarError && e.error.kind === 'origin-refused') console.log(e.error.message);
});
quintar.on('origin-pending', (e: OriginPendingEvent) => console.log(e.url, e.error.kind));

export async function run(): Promise<Blob[]> {
  const info = await health();
  if (info.originAllowed === false) return [];
  const state: OriginState | undefined = info.origin;
  console.log(state);
  await quintar.whenOpen();
  await quintar.whenOpen({ timeout: 5000 });
  const picture = await quintar.getClipboardImage('JPEG');
  await quintar.getClipboardImage('Png');
  const file = await quintar.getFile('notes.txt');
  const pens: PenInitResult = await quintar.penInit();
  const found: 'connected' | 'no-device' | 'starting' = pens.pen;
  console.log(found);
  try {
    await quintar.setConfig('Demo.key', 'value');
  } catch (e) {
    if (e instanceof QuintarError) {
      const kind: 'failure' | 'timeout' | 'offline' | 'closed' | 'origin-pending' | 'origin-refused' | 'other-user'
        | 'invalid' | 'unavailable' = e.kind;
      console.log(kind, e.code, e.closeCode);
    }
  }
  quintar.on('file', (m) => { if (m.data) new Blob([m.data]); });
  return [new Blob([picture.image], { type: picture.mime }), new Blob([file.data])];
}

// @ts-expect-error: not an error kind
export const wrongKind: QuintarError['kind'] = 'lost';
// @ts-expect-error: not a state of an origin
export const wrongOrigin: OriginState = 'maybe';
// @ts-expect-error: a pen result is one of three
export const wrongPen: PenInitResult['pen'] = 'maybe';
// @ts-expect-error: a clipboard format is one of three names, in any letter case
export const wrongFormat: ClipboardFormatName = 'gif';
// @ts-expect-error: ... and nothing more
export const longerFormat: ClipboardFormatName = 'pngx';
