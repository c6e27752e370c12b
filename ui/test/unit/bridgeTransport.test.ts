import { describe, expect, it } from "vitest";
import { assetUrlFor, channelBaseFrom, channelInvoker } from "../../src/bridge/transport";

const BASE = "http://127.0.0.1:4242/0123abcd/";

describe("channelBaseFrom", () => {
  it.each([
    ["injected by the app", BASE, "korvane://app/index.html", BASE],
    ["injected without the final slash", BASE.slice(0, -1), null, BASE],
    ["from the harness page's token", undefined, "http://127.0.0.1:4242/?token=0123abcd", BASE],
    ["from a deeper harness page", undefined, "http://127.0.0.1:4242/projects/1?token=0123abcd#x", BASE],
    ["no token", undefined, "http://127.0.0.1:4242/", null],
    ["a token that is not hexadecimal", undefined, "http://127.0.0.1:4242/?token=../x", null],
    ["nothing at all", undefined, null, null],
  ])("%s", (_name, injected, page, expected) => {
    expect(channelBaseFrom(injected, page)).toBe(expected);
  });
});

describe("assetUrl", () => {
  it.each([
    ["", null],
    [null, null],
    [undefined, null],
    ["/home/ann/clip one.mp4", `${BASE}asset/%2Fhome%2Fann%2Fclip%20one.mp4`],
    ["/m/back\\slash.mp4", `${BASE}asset/%2Fm%2Fback%5Cslash.mp4`],
    ["/a/100%#?&.png", `${BASE}asset/%2Fa%2F100%25%23%3F%26.png`],
    ["/a/x%41 %2F+'\".mp4", `${BASE}asset/%2Fa%2Fx%2541%20%252F%2B'%22.mp4`],
  ])("%j", (path, expected) => {
    expect(assetUrlFor(BASE, path)).toBe(expected);
  });

  it("gives null without a channel", () => {
    expect(assetUrlFor(null, "/a.mp4")).toBeNull();
  });
});

describe("channelInvoker", () => {
  function fetchAnswering(status: number, body: string) {
    const requests: { url: string; init: RequestInit | undefined }[] = [];
    const fetcher = (async (url: string, init?: RequestInit) => {
      requests.push({ url, init });
      return new Response(body, { status });
    }) as unknown as typeof fetch;
    return { fetcher, requests };
  }

  it("posts the arguments as text to the command's URL and resolves with the result", async () => {
    const { fetcher, requests } = fetchAnswering(200, '{"a":1}');
    const invoke = channelInvoker(() => BASE, fetcher);
    await expect(invoke("plugin:window|minimize", { x: 1 })).resolves.toEqual({ a: 1 });
    expect(requests[0]?.url).toBe(`${BASE}ipc/plugin%3Awindow%7Cminimize`);
    expect(requests[0]?.init?.method).toBe("POST");
    expect(requests[0]?.init?.body).toBe('{"x":1}');
    await invoke("get_settings");
    expect(requests[1]?.init?.body).toBe("{}");
  });

  it("rejects with the host's text unchanged", async () => {
    const { fetcher } = fetchAnswering(400, '"Command plugin:window|maximize not allowed by ACL"');
    await expect(channelInvoker(() => BASE, fetcher)("plugin:window|maximize")).rejects.toBe(
      "Command plugin:window|maximize not allowed by ACL",
    );
  });

  it("rejects with a text of its own when the channel refuses or is missing", async () => {
    const { fetcher } = fetchAnswering(403, "");
    await expect(channelInvoker(() => BASE, fetcher)("get_settings")).rejects.toBe(
      "The host refused get_settings (HTTP 403).",
    );
    await expect(channelInvoker(() => null, fetcher)("get_settings")).rejects.toMatch(/not available/);
  });
});
