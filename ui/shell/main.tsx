import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles.css';
import { AppRoot } from './AppRoot';
import { Root } from './Root';
import { appStartup } from './startup';
import { wireApp } from './wiring';

// The boot chain and the first render start together; the gate shows the loading view meanwhile.
wireApp();
appStartup.boot();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root>
      <AppRoot />
    </Root>
  </StrictMode>,
);
