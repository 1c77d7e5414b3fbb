require('dotenv').config();
const express = require('express');
const session = require('express-session');
const path = require('path');

const app = express();
const api = process.env.API_URL || 'http://localhost:8000';

app.use(session({ secret: process.env.SESSION_SECRET, resave: false, saveUninitialized: false }));
app.use(express.static(path.join(__dirname, '..', 'dist')));

app.get('/api/config', (req, res) => {
  res.json({ api });
});

app.post('/api/cart', async (req, res) => {
  // TODO: forward the cart to the API instead of keeping it in the session
  req.session.cart = req.body;
  res.status(204).end();
});

function start(port) {
  return app.listen(port, () => console.log(`shopfront on ${port}`));
}

start(process.env.PORT || 3000);
