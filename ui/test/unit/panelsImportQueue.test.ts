import { describe, expect, it } from "vitest";
import { SaveQueue } from "../../src/screens/saveQueue";
import type { ProjectData } from "../../src/model/types";

const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("an import shares the save queue", () => {
  function setup() {
    const log: string[] = [];
    const answers: Array<() => void> = [];
    const doc = { metadata: { name: "p" } } as unknown as ProjectData;
    const queue = new SaveQueue(
      () => {
        log.push("save");
        return new Promise<void>((resolve) => answers.push(() => (log.push("saved"), resolve())));
      },
      { getProject: () => doc, written: () => undefined },
    );
    return { queue, log, answers };
  }

  it("waits for the running save, and a save asked for meanwhile waits for the import", async () => {
    const { queue, log, answers } = setup();
    void queue.save();
    let finishImport!: () => void;
    const imported = queue.exclusive(() => {
      log.push("import");
      return new Promise<string>((resolve) => (finishImport = () => (log.push("imported"), resolve("project"))));
    });
    void queue.save();
    await flush();
    expect(log).toEqual(["save"]);
    answers[0]!();
    await flush();
    expect(log).toEqual(["save", "saved", "import"]);
    finishImport();
    expect(await imported).toBe("project");
    await flush();
    expect(log).toEqual(["save", "saved", "import", "imported", "save"]);
    answers[1]!();
    await flush();
    expect(queue.busy).toBe(false);
  });

  it("passes a failed import on and frees the queue", async () => {
    const { queue, log } = setup();
    await expect(queue.exclusive(() => Promise.reject("Import failed: x"))).rejects.toBe("Import failed: x");
    void queue.save();
    expect(log).toEqual(["save"]);
  });
});
