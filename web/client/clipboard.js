// The clipboard requests: whether it holds a picture, and the picture as a PNG or JPEG file.
import { CLIPBOARD_FORMATS, Command, Reply } from './codes.js';
import { QuintarError } from './errors.js';

// The spellings a page may use for the two formats, compared ignoring case.
const CLIPBOARD_FORMAT_NAMES = new Map([['jpg', 'jpg'], ['jpeg', 'jpg'], ['png', 'png']]);

export class ClipboardRequests {
  #requests;

  constructor(requests) { this.#requests = requests; }

  /** Whether the clipboard holds a picture. */
  clipboardHasImage(options) {
    return this.#requests.simple('clipboardHasImage()', Command.CBD_QUERY, [Reply.CBD_HAS_IMAGE, Reply.CBD_NO_IMAGE], [],
      (m) => m.code === Reply.CBD_HAS_IMAGE, this.#requests.text('image'), { family: 'clipboard-query', timeout: this.#requests.timeout(options) });
  }

  /**
   * The clipboard picture as a PNG or JPEG file: { format, formatName, mime, image, width, height }.
   * `format`: 'png', 'jpg' or 'jpeg', in any case. The picture reaches every connected page.
   */
  getClipboardImage(format, options) {
    const name = CLIPBOARD_FORMAT_NAMES.get(String(format).toLowerCase());
    if (!name) return Promise.reject(new QuintarError('invalid', `clipboard format must be png, jpg or jpeg, not ${format}`));
    const index = CLIPBOARD_FORMATS.indexOf(name);
    return this.#requests.request({
      family: 'clipboard-get', command: Command.CBD_GET, label: `getClipboardImage('${name}')`,
      build: this.#requests.text(`image ${name}`), timeout: this.#requests.timeout(options),
      handle: (m) => {
        if (m.code === Reply.CBD_IMAGE) return m.format === index ? ['resolve', m] : undefined;
        if (m.code === Reply.CBD_GET_FAIL) return ['reject', m];
        return undefined;
      },
    });
  }
}
