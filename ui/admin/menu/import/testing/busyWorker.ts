// A reader that never answers and keeps working: it says so on a broadcast channel, so the page
// can tell whether it was really ended.
const channel = new BroadcastChannel('busy-worker');
self.onmessage = () => {
  setInterval(() => channel.postMessage('tick'), 5);
};
