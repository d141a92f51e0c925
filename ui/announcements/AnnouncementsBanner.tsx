// The strip on top of the dashboard with the first announcement the cloud publishes that this
// till has not dismissed. Reports views, clicks and dismissals; fails silently.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ExternalLink, Timer, X } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { useOnlineStatus } from '../components/ui/useOnlineStatus';
import { mergeClassNames } from '../data/classNames';
import { externalWebUrl } from '../platform/native';
import {
  ANNOUNCEMENT_POLL_MS,
  COUNTDOWN_TICK_MS,
  announcementBody,
  announcementIcon,
  announcementTitle,
  countdownLine,
  hasWindow,
  isEmphasised,
  nextDismissed,
  readDismissed,
  writeDismissed,
  type Announcement,
} from './announcementRules';
import { fetchActiveAnnouncements, postAnnouncementEvent, type AnnouncementEventKind } from './announcementsApi';
import { useAnnouncementsEnvironment } from './environment';

function report(id: Announcement['id'], kind: AnnouncementEventKind) {
  postAnnouncementEvent(id, kind).catch(() => undefined);
}

export function AnnouncementsBanner() {
  const env = useAnnouncementsEnvironment();
  const online = useOnlineStatus();
  const [items, setItems] = useState<Announcement[]>([]);
  const [fetchedAt, setFetchedAt] = useState(() => env.now());
  const [dismissed, setDismissed] = useState<string[]>(readDismissed);
  const [, setTick] = useState(0);
  const viewed = useRef(new Set<string>());
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    try {
      const list = await fetchActiveAnnouncements();
      if (!mounted.current) return;
      setItems(list);
      setFetchedAt(env.now());
    } catch {
      /* keep the last good list */
    }
  }, [env]);

  useEffect(() => {
    if (!online) return;
    void load();
    const timer = env.setInterval(() => void load(), ANNOUNCEMENT_POLL_MS);
    return () => env.clearInterval(timer);
  }, [online, load, env]);

  const visible = items.filter((a) => !dismissed.includes(String(a.id)));
  const shown = visible[0] ?? null;
  const shownId = shown ? String(shown.id) : null;
  const shownHasWindow = shown ? hasWindow(shown) : false;

  useEffect(() => {
    if (!shown || shownId === null || viewed.current.has(shownId)) return;
    viewed.current.add(shownId);
    report(shown.id, 'view');
  }, [shown, shownId]);

  useEffect(() => {
    if (!shownHasWindow) return;
    const timer = env.setInterval(() => setTick((n) => n + 1), COUNTDOWN_TICK_MS);
    return () => env.clearInterval(timer);
  }, [shownHasWindow, shownId, env]);

  if (!shown) return null;

  const title = announcementTitle(shown);
  const body = announcementBody(shown);
  const countdown = countdownLine(shown, fetchedAt, env.now());
  const link = externalWebUrl(shown.link_url);
  const linkLabel = typeof shown.link_label === 'string' && shown.link_label.trim() !== '' ? shown.link_label.trim() : 'Open';
  const others = visible.length - 1;
  const amber = isEmphasised(shown);
  const Icon = announcementIcon(shown);

  const dismiss = () => {
    const next = nextDismissed(dismissed, items, String(shown.id));
    writeDismissed(next);
    setDismissed(next);
    report(shown.id, 'dismiss');
  };

  return (
    <section
      aria-label="Announcement"
      data-emphasis={amber ? 'amber' : 'blue'}
      className={mergeClassNames(
        'flex items-start gap-3 border-b px-4 py-2 text-sm',
        amber
          ? 'border-amber-300 bg-amber-50 text-amber-950 dark:border-amber-700 dark:bg-amber-950/60 dark:text-amber-50'
          : 'border-sky-200 bg-sky-50 text-sky-950 dark:border-sky-800 dark:bg-sky-950/60 dark:text-sky-50',
      )}
    >
      <Icon aria-hidden="true" data-testid="announcement-icon" className="mt-0.5 size-4 shrink-0" />
      <div className="min-w-0 flex-1">
        {title && <p className="font-semibold">{title}</p>}
        {body && <p className="line-clamp-2 whitespace-pre-line opacity-90">{body}</p>}
        {countdown && (
          <p className="mt-0.5 flex items-center gap-1 font-medium">
            <Timer aria-hidden="true" data-testid="countdown-icon" className="size-3.5 shrink-0" />
            <span>{countdown}</span>
          </p>
        )}
      </div>
      {link && (
        <a
          href={link}
          target="_blank"
          rel="noopener noreferrer"
          className="inline-flex shrink-0 items-center gap-1 pt-0.5 font-medium underline underline-offset-4"
          onClick={(e) => {
            // The system browser opens it; the till's window never navigates away.
            e.preventDefault();
            env.openLink(link);
            report(shown.id, 'click');
          }}
        >
          {linkLabel}
          <ExternalLink className="size-3.5" aria-hidden="true" />
        </a>
      )}
      {others > 0 && <span className="shrink-0 pt-0.5 text-xs opacity-75">+{others} more</span>}
      <Button variant="ghost" size="icon" className="-my-1 size-7 shrink-0" aria-label="Dismiss" onClick={dismiss}>
        <X aria-hidden="true" />
      </Button>
    </section>
  );
}
