// The media requests: the player, screen, document, microphone and camera sharing, recording
// and pushing a stream; each answered by the media engine's replies.
import { Command, Reply } from './codes.js';
import { audStartPayload, camStartPayload, dsStartPayload, int32Payload } from './encode.js';

export class MediaRequests {
  #requests;
  #client;
  #options;

  /** `client`: whose getVersion() tells when a recording has started; `options` the client's. */
  constructor(requests, client, options) {
    this.#requests = requests;
    this.#client = client;
    this.#options = options;
  }

  movStop(options) { return this.#requests.simple('movStop()', Command.MOV_STOP, [Reply.MOV_STOP_OK], [], undefined, undefined, { timeout: this.#requests.timeout(options) }); }

  /** Pauses at `position` (at the current position when omitted). */
  movPause(position, options) {
    return this.#requests.simple('movPause()', Command.MOV_PAUSE, [Reply.MOV_PAUSE_OK], [], undefined,
      position == null ? undefined : (be) => int32Payload(position, be), { timeout: this.#requests.timeout(options) });
  }

  movResume(options) { return this.#requests.simple('movResume()', Command.MOV_RESUME, [], [Reply.MOV_RESUME_FAIL], undefined, undefined, { timeout: this.#requests.timeout(options) }); }

  /** Seeks to `position` (0 when omitted); resolves with { reply, property? }. */
  movSeek(position, options) {
    let property;
    return this.#requests.request({
      family: 'movSeek', command: Command.MOV_SEEK, label: 'movSeek()', timeout: this.#requests.timeout(options),
      build: position == null ? undefined : (be) => int32Payload(position, be),
      handle: (m) => {
        if (m.code === Reply.MOV_PROPERTY) { property = m; return 'wait'; }
        if (m.code === Reply.MOV_SEEK_OK) return ['resolve', { reply: m, property }];
        if (m.code === Reply.MOV_SEEK_FAIL) { m.property = property; return ['reject', m]; }
        return undefined;
      },
    });
  }

  ssStart(uri, options) { return this.#requests.simple('ssStart()', Command.SS_START, [], [Reply.SS_START_FAIL], undefined, uri == null ? undefined : this.#requests.text(uri), { timeout: this.#requests.timeout(options) }); }
  ssStop(options) { return this.#requests.simple('ssStop()', Command.SS_STOP, [Reply.SS_STOP_OK], [], undefined, undefined, { timeout: this.#requests.timeout(options) }); }

  /** Shares a document window: { x, y, width, height, inputName, outputName }. */
  dsStart(request, options) {
    return this.#requests.simple('dsStart()', Command.DS_START, [], [Reply.DS_START_FAIL], undefined,
      request == null ? undefined : (be) => dsStartPayload(request, be), { timeout: this.#requests.timeout(options) });
  }
  dsStop(options) { return this.#requests.simple('dsStop()', Command.DS_STOP, [Reply.DS_STOP_OK], [], undefined, undefined, { timeout: this.#requests.timeout(options) }); }

  /** Sends the microphone: { mic, uri }. */
  audStart(request, options) {
    return this.#requests.simple('audStart()', Command.AUD_START, [], [Reply.AUD_START_FAIL], undefined,
      request == null ? undefined : () => audStartPayload(request), { timeout: this.#requests.timeout(options) });
  }
  audStop(options) { return this.#requests.simple('audStop()', Command.AUD_STOP, [Reply.AUD_STOP_OK], [], undefined, undefined, { timeout: this.#requests.timeout(options) }); }

  /** Shares the camera: { cam, uri }. */
  camStart(request, options) {
    return this.#requests.simple('camStart()', Command.CAM_START, [], [Reply.CAM_START_FAIL], undefined,
      request == null ? undefined : () => camStartPayload(request), { timeout: this.#requests.timeout(options) });
  }
  camStop(options) { return this.#requests.simple('camStop()', Command.CAM_STOP, [Reply.CAM_STOP_OK], [], undefined, undefined, { timeout: this.#requests.timeout(options) }); }

  /**
   * Starts recording with the microphone `mic`; the service first asks the user for a file.
   * A started recording has no reply of its own: a version query sent right after it is
   * answered only once the command has been handled, and its answer closes the wait.
   */
  recStart(mic, options) {
    const timeout = this.#requests.timeout(options, this.#options.dialogTimeout);
    return this.#requests.request({
      family: 'record', command: Command.REC_START, label: 'recStart()', timeout,
      build: mic == null ? undefined : this.#requests.text(mic),
      handle: (m) => (m.code === Reply.REC_FILE_CANCEL || m.code === Reply.REC_START_FAIL ? ['reject', m] : undefined),
      afterSend: (req) => {
        this.#client.getVersion('A', { timeout }).then(
          () => this.#requests.settle(req, 'resolve', { started: true }),
          (error) => this.#requests.settle(req, 'reject', error));
      },
    });
  }

  recStop(options) { return this.#requests.simple('recStop()', Command.REC_STOP, [Reply.REC_STOP_OK], [], undefined, undefined, { family: 'record', timeout: this.#requests.timeout(options) }); }

  setVideoParam(param, options) { return this.#requests.simple('setVideoParam()', Command.SET_VIDEO_PARAM, [], [Reply.SET_VIDEO_PARAM_FAIL], undefined, param == null ? undefined : this.#requests.text(param), { timeout: this.#requests.timeout(options) }); }
  getVideoParam(param, options) { return this.#requests.simple('getVideoParam()', Command.GET_VIDEO_PARAM, [], [Reply.GET_VIDEO_PARAM_FAIL], undefined, param == null ? undefined : this.#requests.text(param), { timeout: this.#requests.timeout(options) }); }

  /** Records with a parameter text (e.g. "video=scr audio=mic"); asks the user for a file. */
  startRecord(param, options) {
    return this.#requests.simple('startRecord()', Command.START_RECORD, [], [Reply.START_RECORD_FAIL, Reply.REC_FILE_CANCEL], undefined,
      param == null ? undefined : this.#requests.text(param), { family: 'record', timeout: this.#requests.timeout(options, this.#options.dialogTimeout) });
  }
  stopRecord(param, options) { return this.#requests.simple('stopRecord()', Command.STOP_RECORD, [Reply.STOP_RECORD_OK], [], undefined, param == null ? undefined : this.#requests.text(param), { timeout: this.#requests.timeout(options) }); }

  /** Pushes a stream, e.g. startPush("1 video=cam audio=mic rtmp://host/app"). */
  startPush(param, options) { return this.#requests.simple('startPush()', Command.START_PUSH, [], [Reply.START_PUSH_FAIL], undefined, param == null ? undefined : this.#requests.text(param), { timeout: this.#requests.timeout(options) }); }
  stopPush(param, options) { return this.#requests.simple('stopPush()', Command.STOP_PUSH, [Reply.STOP_PUSH_OK], [], undefined, param == null ? undefined : this.#requests.text(param), { timeout: this.#requests.timeout(options) }); }
}
