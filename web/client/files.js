// The file requests: a file of the service folder read or replaced by name.
import { Command, Reply } from './codes.js';
import { fileSetPayload, nameField } from './encode.js';
import { NAME_FIELD_SIZE, readText } from './wire.js';

export class FileRequests {
  #requests;

  constructor(requests) { this.#requests = requests; }

  /**
   * A file of the service folder: { fileName, data }. The service sends the contents to every
   * connected page, so never keep secrets in files a page reads or writes.
   */
  getFile(name, options) {
    let field;
    try { field = nameField(name); } catch (e) { return Promise.reject(e); }
    const sent = readText(field);
    return this.#requests.request({
      family: 'file', command: Command.FILE_GET, label: `getFile(${JSON.stringify(String(name))})`,
      build: this.#requests.text(name), timeout: this.#requests.timeout(options),
      handle: (m) => {
        if (m.fileName !== sent) return undefined; // another page's file
        if (m.code === Reply.FILE_DATA) return ['resolve', { fileName: m.fileName, data: m.data }];
        if (m.code === Reply.FILE_GET_FAIL) return ['reject', m];
        return undefined;
      },
    });
  }

  /**
   * Replaces a file of the service folder with `contents` (at least one byte). Every connected
   * page learns the name; any page can read the contents back.
   */
  setFile(name, contents, options) {
    let payload;
    try { payload = fileSetPayload(name, contents); } catch (e) { return Promise.reject(e); }
    const sent = readText(payload.subarray(0, NAME_FIELD_SIZE));
    return this.#requests.request({
      family: 'file', command: Command.FILE_SET, label: `setFile(${JSON.stringify(String(name))})`,
      build: () => payload, timeout: this.#requests.timeout(options),
      handle: (m) => {
        if (m.fileName !== sent) return undefined;
        if (m.code === Reply.FILE_SET_OK) return ['resolve', m];
        if (m.code === Reply.FILE_SET_FAIL) return ['reject', m];
        return undefined;
      },
    });
  }
}
