const en = {
  app: {
    title: "Ombrevia",
  },
  settings: {
    engine_status: "Engine status",
  },
};

export default en;
