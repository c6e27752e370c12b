// The page's one connection to the host: commands over the host's loopback
// channel, host events over its event stream, and local files as asset URLs.
// The app injects the channel's base URL; under the test harness the page
// derives it from its own address (`?token=`), so one transport serves both.

declare global {
  interface Window {
    __KORVANE_CHANNEL__?: string;
  }
}

/** Sends one command with one argument object; resolves with its JSON result, rejects with its text. */
export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

/** The base URL of the channel ("http://127.0.0.1:PORT/TOKEN/") as given by a page address and an injected value. */
export function channelBaseFrom(injected: unknown, pageUrl: string | null): string | null {
  if (typeof injected === "string" && injected.length > 0) return injected.endsWith("/") ? injected : `${injected}/`;
  if (!pageUrl) return null;
  try {
    const url = new URL(pageUrl);
    const token = url.searchParams.get("token");
    if (!token || !/^[0-9a-f]+$/i.test(token)) return null;
    return `${url.origin}/${token}/`;
  } catch {
    return null;
  }
}

let cachedBase: string | null | undefined;

/** The running page's channel base URL, or null outside the app and the harness. */
export function channelBase(): string | null {
  if (cachedBase === undefined) {
    cachedBase =
      typeof window === "undefined"
        ? null
        : channelBaseFrom(window.__KORVANE_CHANNEL__, window.location?.href ?? null);
  }
  return cachedBase;
}

const UNAVAILABLE = "Korvane's host channel is not available in this page.";

/** The URL under which the host serves a local file, or null for an empty path. */
export function assetUrlFor(base: string | null, path: string | null | undefined): string | null {
  if (!path || !base) return null;
  return `${base}asset/${encodeURIComponent(path)}`;
}

/** Makes an `invoke` over the channel at `base` with the given fetch. */
export function channelInvoker(base: () => string | null, fetcher: typeof fetch = (...a) => fetch(...a)): Invoke {
  return async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    const root = base();
    if (!root) throw UNAVAILABLE;
    let response: Response;
    try {
      // A text/plain body keeps this a simple request: no preflight.
      response = await fetcher(`${root}ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        body: JSON.stringify(args),
        cache: "no-store",
      });
    } catch (error) {
      throw `Korvane could not reach its host for ${command}: ${String(error)}`;
    }
    if (response.status === 200) return (await response.json()) as T;
    if (response.status === 400) throw (await response.json()) as string;
    throw `The host refused ${command} (HTTP ${response.status}).`;
  };
}

/** `invoke` of the running page. */
export const invoke: Invoke = channelInvoker(channelBase);

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

let stream: Promise<EventSource> | null = null;

/** This page's name for itself on the channel: the host sends an event only to the streams of pages that listen to it. */
const client = Array.from({ length: 16 }, () => Math.floor(Math.random() * 16).toString(16)).join("");

function eventStream(): Promise<EventSource> {
  if (stream) return stream;
  const root = channelBase();
  if (!root) return Promise.reject(UNAVAILABLE);
  const opening = new Promise<EventSource>((resolve, reject) => {
    const source = new EventSource(`${root}events?client=${client}`);
    source.addEventListener("open", () => resolve(source), { once: true });
    source.addEventListener("error", () => {
      if (source.readyState === EventSource.CLOSED) {
        stream = null;
        reject("Korvane could not open the host's event stream.");
      }
    });
  });
  stream = opening;
  return opening;
}

/**
 * Subscribes to a host event; resolves with the function that unsubscribes.
 * The handler is attached before the host is told, so no event is missed.
 */
export async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<() => void> {
  const source = await eventStream();
  let id = 0;
  const onMessage = (message: MessageEvent<string>) => {
    let payload: T;
    try {
      payload = JSON.parse(message.data) as T;
    } catch {
      return;
    }
    handler({ event, id, payload });
  };
  source.addEventListener(event, onMessage as EventListener);
  try {
    id = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, client });
  } catch (error) {
    source.removeEventListener(event, onMessage as EventListener);
    throw error;
  }
  return () => {
    source.removeEventListener(event, onMessage as EventListener);
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}
