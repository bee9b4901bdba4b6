// A page that loads quintar.global.js as a classic script, against quintar.global.d.ts: a script
// (no import), the global Quintar with the module's values, and its types under Quintar.
/// <reference path="./quintar.global.d.ts" />

const client: Quintar.QuintarClient = Quintar.connect({ url: 'ws://127.0.0.1:6080', resumePens: false });
client.on('pen', (e: Quintar.PenEvent) => { if (e.type === 'point') console.log(e.x, e.y, e.pressure); });
client.on('pens-reset', (e: Quintar.PensResetEvent) => console.log(e.closeCode));

async function globalPage(): Promise<number> {
  const info: Quintar.HealthInfo = await client.health();
  console.log(info.version, Quintar.DEFAULT_URL, Quintar.Command.GET_CONFIG, Quintar.default.Reply.MIC_VOL);
  const format: Quintar.ClipboardFormatName = 'Jpeg';
  const picture: Quintar.ClipboardImage = await client.getClipboardImage(format);
  try {
    await client.setConfig('Demo.key', 'value');
  } catch (e) {
    if (e instanceof Quintar.QuintarError) {
      const kind: Quintar.QuintarErrorKind = e.kind;
      console.log(kind);
    }
  }
  return picture.image.length;
}
globalPage().catch(console.error);

// @ts-expect-error: the global is frozen
Quintar.connect = () => client;
// @ts-expect-error: not an export of the module
Quintar.nothing;
// @ts-expect-error: not a clipboard format
client.getClipboardImage('gif');
