import { act, render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import type { OmbreviaEvent } from "../../ui/src/lib/bridge";
import type { EngineStatus } from "../../ui/src/lib/engineStatus";

// A stand-in for the native side: answers get_engine_status and lets the test fire events.
function fakeBridge(initial: EngineStatus) {
  const handlers = new Map<string, Set<(e: OmbreviaEvent<unknown>) => void>>();
  window.ombrevia = {
    invoke: async (cmd) => {
      if (cmd === "get_engine_status") return initial;
      throw `unknown command ${cmd}`;
    },
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  };
  return {
    fire(event: string, payload: unknown) {
      act(() => handlers.get(event)?.forEach((h) => h({ event, payload })));
    },
    count: (event: string) => handlers.get(event)?.size ?? 0,
  };
}

describe("MainApp", () => {
  beforeAll(() => i18n.changeLanguage("en"));

  it("shows the engine status and follows its changes", async () => {
    const bridge = fakeBridge("Stopped");
    const view = render(<MainApp />);

    expect(screen.getByText("Ombrevia")).toBeInTheDocument();
    const status = await screen.findByText("Stopped");
    expect(status).toHaveAttribute("id", "engine-status");

    bridge.fire("engine-status-changed", "Starting");
    expect(status).toHaveTextContent(/^Starting$/);
    bridge.fire("engine-status-changed", { Error: "exited with code 1" });
    expect(status).toHaveTextContent(/^Error: exited with code 1$/);

    view.unmount();
    expect(bridge.count("engine-status-changed")).toBe(0);
  });

  it("shows why the status could not be read", async () => {
    render(<MainApp />);
    expect(await screen.findByText("Ombrevia bridge not available")).toHaveAttribute("id", "engine-status");
  });
});
