// How long a test waits for something to happen. Generous on purpose: a test waits for its
// condition, never for a speed, and a loaded machine (a full build beside the suite) is slow.
// vi.waitFor takes WAIT explicitly; Testing Library's waitFor and findBy* get it in setup.ts.
export const WAIT = { timeout: 30_000, interval: 20 };
