// Runs before every test file (vite.config.ts, test.setupFiles).
import { configure } from '@testing-library/dom';
import { WAIT } from './wait';

configure({ asyncUtilTimeout: WAIT.timeout });
