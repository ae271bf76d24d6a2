import { startPage } from '../frame/startPage';
import { chooseLocale } from '../i18n/chooseLocale';
import { App } from './App';
import { AuthService } from './AuthService';
import { SettingsService } from './SettingsService';

// The page's single services exist from the start; the account service's first token read removes a
// token that expired since the last run.
AuthService.getInstance();
SettingsService.getInstance();

// The page speaks the interface language: the engine picks its type and line breaks by it.
document.documentElement.lang = chooseLocale();

// App puts its own error boundary around the sign-in and main screens: the update screen and
// "Loading..." stay outside it.
startPage(<App />, { errorBoundary: false });
