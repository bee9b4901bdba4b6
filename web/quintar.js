// quintar.js: the page-side client of the Quintar local service.
//
// An ES module without dependencies, for browsers and Node 20 (pass a WebSocket class, e.g.
// the one of the npm package "ws", when the platform has none):
//
//   import { connect } from './quintar.js';
//   const quintar = connect();                    // ws://127.0.0.1:6080, little-endian
//   quintar.on('pen', (e) => { if (e.type === 'point') draw(e.x, e.y, e.pressure); });
//   console.log(await quintar.getVersion());
//
// This file is the public module: it exports what a page may use, from the modules of
// client/, one per concern (docs/ARCHITECTURE.md, "The page client", maps them). The build
// joins them into one file for the service folder and the npm package: quintar.js there, and
// quintar.global.js, a classic script that sets window.Quintar, for pages that cannot import
// modules (a page opened from a file). bundle.cmake says which rules the modules keep for it.

// In the order window.Quintar lists them.
export { DEFAULT_URL } from './client/address.js';
export { HEADER_SIZE, NAME_FIELD_SIZE } from './client/wire.js';
export {
  Command, Reply, replyName, commandName, PenKind, PEN_STATUS_NAMES, ExtInput, ClipboardFormat, REASONS,
} from './client/codes.js';
export { QuintarError } from './client/errors.js';
export { readText } from './client/wire.js';
export {
  encodeMessage, textPayload, int32Payload, nameField, fileSetPayload, dsStartPayload, audStartPayload,
  camStartPayload, encodePenMessage,
} from './client/encode.js';
export { imageSize, decodeMessage } from './client/decode.js';
export { QuintarClient } from './client/client.js';
export { health } from './client/health.js';
export { connect } from './client/client.js';

import { QuintarClient, connect } from './client/client.js';
import { Command, Reply } from './client/codes.js';
import { QuintarError } from './client/errors.js';
import { health } from './client/health.js';

export default { connect, health, QuintarClient, QuintarError, Command, Reply };
