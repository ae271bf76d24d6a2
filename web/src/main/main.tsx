import { startPage } from '../frame/startPage';
import { App } from './App';

startPage(<App />);
