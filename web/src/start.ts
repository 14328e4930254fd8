import { mount } from 'svelte';
import App from './App.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('the entry document has no #app wrapper');
mount(App, { target });
