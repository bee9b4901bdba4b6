// Type declarations of quintar.global.js, the classic-script build of the client: the global
// `Quintar` holds every export of the module quintar.js. Keep this file beside quintar.d.ts,
// whose declarations it names, and list it in the page's compilation (tsconfig "files", or
// `/// <reference path="quintar.global.d.ts" />`). The page stays a script: no import needed.
//
//   const quintar: Quintar.QuintarClient = Quintar.connect();
//   quintar.on('pen', (e: Quintar.PenEvent) => { ... });

/** Set by <script src="quintar.global.js">: the module's exports, frozen. */
declare const Quintar: Readonly<typeof import('./quintar.js')>;

/** The module's types under the same name, for annotations in a script. */
declare namespace Quintar {
  type Bytes = import('./quintar.js').Bytes;
  type ByteArray = import('./quintar.js').ByteArray;
  type ByteOrder = import('./quintar.js').ByteOrder;
  type QuintarMessage = import('./quintar.js').QuintarMessage;
  type PenEvent = import('./quintar.js').PenEvent;
  type PensResetEvent = import('./quintar.js').PensResetEvent;
  type ConnectionState = import('./quintar.js').ConnectionState;
  type OriginPendingEvent = import('./quintar.js').OriginPendingEvent;
  type StateEvent = import('./quintar.js').StateEvent;
  type EventMap = import('./quintar.js').EventMap;
  type ClientOptions = import('./quintar.js').ClientOptions;
  type RequestOptions = import('./quintar.js').RequestOptions;
  type QuintarErrorKind = import('./quintar.js').QuintarErrorKind;
  type QuintarError = import('./quintar.js').QuintarError;
  type ClipboardImage = import('./quintar.js').ClipboardImage;
  type ClipboardFormatName = import('./quintar.js').ClipboardFormatName;
  type PenInitResult = import('./quintar.js').PenInitResult;
  type OriginState = import('./quintar.js').OriginState;
  type HealthInfo = import('./quintar.js').HealthInfo;
  type QuintarClient = import('./quintar.js').QuintarClient;
}
