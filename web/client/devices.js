// The capture device requests: the names of the audio and video inputs, the microphone volume.
import { Command, Reply } from './codes.js';

export class DeviceRequests {
  #requests;

  constructor(requests) { this.#requests = requests; }

  /**
   * Names of the audio capture devices. A machine without any (or, on Linux, without a sound
   * server answering) gets failure 54, not an empty list.
   */
  getAudioInputNames(options) {
    return this.#requests.simple('getAudioInputNames()', Command.GET_AUDIO_INPUT_NAMES, [Reply.AUDIO_INPUT_NAMES], [Reply.AUDIO_INPUT_NAMES_FAIL], (m) => m.names, undefined, { timeout: this.#requests.timeout(options) });
  }

  /** Names of the video capture devices. A machine without a camera gets failure 84, not an empty list. */
  getVideoInputNames(options) {
    return this.#requests.simple('getVideoInputNames()', Command.GET_VIDEO_INPUT_NAMES, [Reply.VIDEO_INPUT_NAMES], [Reply.VIDEO_INPUT_NAMES_FAIL], (m) => m.names, undefined, { timeout: this.#requests.timeout(options) });
  }

  setMicVolume(volume, options) {
    return this.#requests.simple('setMicVolume()', Command.SET_MIC_VOL, [Reply.MIC_VOL_SET], [], (m) => m, this.#requests.text(volume), { timeout: this.#requests.timeout(options) });
  }

  getMicVolume(options) {
    return this.#requests.simple('getMicVolume()', Command.GET_MIC_VOL, [Reply.MIC_VOL], [], (m) => m.volume, undefined, { timeout: this.#requests.timeout(options) });
  }
}
