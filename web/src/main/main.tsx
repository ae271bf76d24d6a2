import { startPage } from '../frame/startPage';
import { App } from './App';
import { AuthService } from './AuthService';
import { SettingsService } from './SettingsService';

// The page's single services exist from the start; the account service's first token read removes a
// token that expired since the last run.
AuthService.getInstance();
SettingsService.getInstance();

// App puts its own error boundary around the sign-in and main screens: the update screen and
// "Loading..." stay outside it.
startPage(<App />, { errorBoundary: false, interfaceLanguage: true });
