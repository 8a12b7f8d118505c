// Calls into the launcher. Each call is one script message {"cmd", "args"} to the launcher's
// "ipc" handler, answered with {"ok": value} or {"error": text}. A failed call rejects with its
// text as a plain string, never with an Error object.

interface IpcHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  }
}

const MALFORMED_REPLY = "The launcher sent a reply this page cannot read.";
const NO_CHANNEL = "The launcher's command channel is not available.";

// The arguments are one JSON object: the script-message channel carries no raw byte bodies (a
// Uint8Array would arrive as an object keyed by index).
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = window.webkit?.messageHandlers?.ipc;
  if (!channel) throw NO_CHANNEL;
  let reply: unknown;
  try {
    reply = await channel.postMessage({ cmd, args });
  } catch (failure) {
    throw failure instanceof Error ? failure.message : String(failure);
  }
  if (typeof reply === "object" && reply !== null) {
    if ("error" in reply) throw String((reply as { error: unknown }).error);
    if ("ok" in reply) return (reply as { ok: T }).ok;
  }
  throw MALFORMED_REPLY;
}
