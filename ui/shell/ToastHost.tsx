import { useCallback, useEffect, useState } from 'react';
import { ToastBar, useToaster, type DefaultToastOptions, type Toast } from 'react-hot-toast';
import { useTillDownloadToasts } from '../components/downloadToasts';
import { TOAST_CLEARANCE_VAR } from '../components/toastClearance';

export const TOAST_DURATION_MS = 2_000;
const EDGE_PX = 16;
const GUTTER_PX = 8;

const OPTIONS: DefaultToastOptions = {
  duration: TOAST_DURATION_MS,
  className: '!rounded-full !bg-popover !px-4 !py-2 !text-sm !text-popover-foreground !shadow-md border',
  success: { duration: TOAST_DURATION_MS, iconTheme: { primary: 'var(--color-success)', secondary: 'var(--color-popover)' } },
  error: { duration: TOAST_DURATION_MS, iconTheme: { primary: 'var(--color-destructive)', secondary: 'var(--color-popover)' } },
};

function ToastSlot({ toast, offset, onHeight }: { toast: Toast; offset: number; onHeight: (id: string, height: number) => void }) {
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!el) return;
    const measure = () => onHeight(toast.id, el.getBoundingClientRect().height);
    measure();
    const watch = new MutationObserver(measure);
    watch.observe(el, { subtree: true, childList: true, characterData: true });
    return () => watch.disconnect();
  }, [el, toast.id, onHeight]);
  return (
    <div
      ref={setEl}
      data-testid="toast"
      className="absolute inset-x-0 bottom-0 flex justify-center transition-transform duration-200 ease-out motion-reduce:transition-none"
      style={{ transform: `translateY(-${offset}px)` }}
    >
      {/* Taps fall through to whatever lies beneath: a toast never stands in front of a button. */}
      <ToastBar toast={toast} position="bottom-center" style={{ pointerEvents: 'none' }} />
    </div>
  );
}

// The one toast host, at the bottom centre above any bar a page keeps there. Its toasts hold no
// pointer, so a resting mouse neither pauses them nor has them hide what it points at.
export function ToastHost() {
  useTillDownloadToasts();
  const { toasts, handlers } = useToaster(OPTIONS);
  const { updateHeight, calculateOffset } = handlers;
  const onHeight = useCallback(
    (id: string, height: number) => {
      if (toasts.find((t) => t.id === id)?.height !== height) updateHeight(id, height);
    },
    [toasts, updateHeight],
  );
  return (
    <div
      data-testid="toast-host"
      className="pointer-events-none fixed z-[9999]"
      style={{ top: EDGE_PX, left: EDGE_PX, right: EDGE_PX, bottom: `calc(${EDGE_PX}px + var(${TOAST_CLEARANCE_VAR}, 0px))` }}
    >
      {toasts.map((t) => (
        <ToastSlot
          key={t.id}
          toast={t}
          offset={calculateOffset(t, { gutter: GUTTER_PX, defaultPosition: 'bottom-center' })}
          onHeight={onHeight}
        />
      ))}
    </div>
  );
}
