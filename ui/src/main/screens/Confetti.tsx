// The confetti. Until it is built this stands in its place: every increase of `bursts` fires one
// burst.
export interface ConfettiProps {
  bursts: number;
}

export function Confetti({ bursts }: ConfettiProps) {
  return <div data-placeholder="confetti" data-bursts={bursts} hidden />;
}
