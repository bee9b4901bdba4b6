// The listeners of a client's events, by event type.
export class Listeners {
  #byType = new Map();

  add(type, listener) {
    if (!this.#byType.has(type)) this.#byType.set(type, new Set());
    this.#byType.get(type).add(listener);
  }

  remove(type, listener) { this.#byType.get(type)?.delete(listener); }

  emit(type, event) {
    for (const listener of [...(this.#byType.get(type) ?? [])]) {
      try { listener(event); } catch (err) {
        // A faulty listener must not stop the others or the message flow.
        if (typeof globalThis.reportError === 'function') globalThis.reportError(err);
        else console.error(err);
      }
    }
  }
}
