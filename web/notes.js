// The three notes as the game numbers them (0 green, 1 red, 2 blue): the
// arrow that plays each, its button in the page, the top-left corner of its
// picture on the stage (in the game's 800 x 600 pixels, 100 x 100), its
// sound among the game's media, and its name as the page says it.
export const NOTES = [
  { key: 'ArrowLeft', button: 'left', place: [10, 490], song: '/songs/trumpet.wav',
    name: 'Trompette, note verte, fl\u00e8che gauche' },
  { key: 'ArrowRight', button: 'right', place: [690, 490], song: '/songs/guitar.wav',
    name: 'Guitare, note rouge, fl\u00e8che droite' },
  { key: 'ArrowUp', button: 'up', place: [350, 10], song: '/songs/banjo.wav',
    name: 'Banjo, note bleue, fl\u00e8che haut' },
];

// A touch screen, where the page says "Touchez" rather than "Cliquez".
export const TOUCH = Boolean(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
