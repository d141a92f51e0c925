// The waiter-call chime: two short 880 Hz beeps. Silent without audio support or on any audio
// failure.
export interface ChimeAudio {
  AudioContext?: new () => AudioContext;
  setTimeout?: (fn: () => void, ms: number) => unknown;
}

const BEEP_GAP_S = 0.45;
const CLOSE_AFTER_MS = 1_200;

function audioContextClass(): (new () => AudioContext) | undefined {
  if (typeof window === 'undefined') return undefined;
  const w = window as unknown as { AudioContext?: new () => AudioContext; webkitAudioContext?: new () => AudioContext };
  return w.AudioContext ?? w.webkitAudioContext;
}

export function playWaiterCallChime(audio: ChimeAudio = {}): void {
  try {
    const Ctx = audio.AudioContext ?? audioContextClass();
    if (!Ctx) return;
    const ctx = new Ctx();
    const beep = (start: number) => {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(880, start);
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(0.35, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.35);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(start);
      osc.stop(start + 0.4);
    };
    const t = ctx.currentTime;
    beep(t);
    beep(t + BEEP_GAP_S);
    const later = audio.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
    later(() => {
      try {
        void Promise.resolve(ctx.close()).catch(() => undefined);
      } catch {
        /* already closed */
      }
    }, CLOSE_AFTER_MS);
  } catch {
    /* no sound, nothing reported */
  }
}
