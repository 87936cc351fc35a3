import type en from "./en";

const ja: typeof en = {
  app: {
    title: "Ombrevia",
  },
  settings: {
    engine_status: "エンジンの状態",
  },
};

export default ja;
