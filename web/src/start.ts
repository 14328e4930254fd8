import { mount } from 'svelte';
import App from './App.svelte';
import { connectCore } from './lib/core';
import { findRoute } from './lib/router';

// The page's module is fetched while the app mounts rather than after; the router asks for the
// same module again and reports a failure to load it.
findRoute(location.pathname)?.().catch(() => undefined);
connectCore();

const target = document.getElementById('app');
if (!target) throw new Error('the entry document has no #app wrapper');
mount(App, { target });
