import { startPage } from '../frame/startPage';
import { chooseLocale } from '../i18n/chooseLocale';
import { QRPage } from './QRPage';

// The page speaks the interface language: the engine picks its type and line breaks by it.
document.documentElement.lang = chooseLocale();
startPage(<QRPage />, { errorBoundary: false });
